#!/usr/bin/env bash
# Keeps the shared image corpus out of reach of the tests: ctest runs every test on a copy
# (KELVARO_CORPUS_DIR points there), made read-only, and checks at the end that the copy still
# equals the corpus, so a test that writes into it fails instead of changing the original.
#
#   corpus_copy.sh copy  DEFAULT_CORPUS COPY   before the tests (fixture set-up)
#   corpus_copy.sh check DEFAULT_CORPUS COPY   after them (fixture clean-up)
# The corpus is the environment's KELVARO_CORPUS_DIR when set, DEFAULT_CORPUS otherwise.
set -euo pipefail
mode=$1
corpus=${KELVARO_CORPUS_DIR:-$2}
copy=$3
case "$mode" in
  copy)
    if [ -e "$copy" ]; then chmod -R u+w "$copy"; rm -rf "$copy"; fi
    if [ ! -d "$corpus" ]; then
      echo "no image corpus in '$corpus': the tests that need it skip (set KELVARO_CORPUS_DIR)"
      exit 0
    fi
    cp -R "$corpus" "$copy"
    chmod -R a-w "$copy"
    echo "tests read a read-only copy of $corpus" ;;
  check)
    [ -d "$corpus" ] || exit 0
    if ! diff -r -q "$corpus" "$copy"; then
      echo "a test changed its copy of the corpus (above); the shared corpus itself is untouched" >&2
      exit 1
    fi ;;
  *) echo "usage: $0 copy|check DEFAULT_CORPUS COPY" >&2; exit 2 ;;
esac
