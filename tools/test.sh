#!/usr/bin/env bash
# Builds everything and runs every test: the unit and whole-program tests (plain and under
# AddressSanitizer + UndefinedBehaviorSanitizer, the real program included), the Debian package
# installed into a scratch root, the real-window test under Xvfb, and a short run of each
# fuzzer. Installs what is missing first.
# The tests that read the image corpus (the build's KELVARO_CORPUS_DIR, or the environment
# variable of that name) skip when it is missing; KELVARO_REQUIRE_CORPUS=1 makes them fail instead.
set -euo pipefail
# dpkg and apt-get need the system folders, which a minimal environment may leave out.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
cd "$(dirname "$0")/.."
root=$(pwd)
bash tools/setup.sh
jobs=${JOBS:-2}

echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 900)

echo "== Debian package, installed into a scratch root"
bash tests/install/install_test.sh build deb

echo "== window test under Xvfb"
bash tests/window/run_window_test.sh build/kelvaro

echo "== sanitizer build and tests"
cmake -S . -B build-asan -DKELVARO_SANITIZE=ON -DKELVARO_BUILD_BENCH=OFF -DKELVARO_BUILD_SDL=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target kelvaro_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" --timeout 1800)

echo "== thread sanitizer: the tests that run codecs and batches on several threads"
# Their suites end in "Threads" (the codecs' multithreaded paths against the one-thread ones),
# plus each's worker pool.
cmake -S . -B build-tsan -DKELVARO_SANITIZE_THREAD=ON -DKELVARO_BUILD_BENCH=OFF -DKELVARO_BUILD_SDL=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j"$jobs" --target kelvaro_tests kelvaro
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j"$jobs" --timeout 1800 -R 'Threads\.|^Each\.|corpus_')

echo "== fuzzers (short runs)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKELVARO_BUILD_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
corpus=${KELVARO_CORPUS_DIR:-$(sed -n 's/^KELVARO_CORPUS_DIR:PATH=//p' build/CMakeCache.txt)}
if [ ! -d "$corpus" ]; then
  echo "no image corpus in '$corpus' (set KELVARO_CORPUS_DIR): the fuzzers start without seeds"
fi
# Seeds: small real files of each format from the corpus (copied, never changed).
seed_files() {
  if [ "$1" = gif ]; then find "$root/tests/data/gif" -name '*.gif'; return 0; fi
  [ -d "$corpus" ] || return 0
  case "$1" in
    bmp) find "$corpus/bmp/bmpsuite/g" "$corpus/bmp/bmpsuite/q" -name '*.bmp' -size -64k ;;
    png) find "$corpus/pngsuite" -name '*.png' -size -8k ;;
    inflate) ;;
    exif) find "$corpus/jpeg/camera/orientation" -name '*.jpg' ;;
    jpeg) { { find "$corpus/jpeg" -name '*.jpg' -size -64k || true; } | head -n 40
            awk -F'\t' '$3 == "progressive" && $4 == 8 {print $1}' "$corpus/jpeg/MANIFEST.tsv" |
              while read -r f; do if [ "$(stat -c %s "$corpus/$f")" -lt 65536 ]; then echo "$corpus/$f"; fi; done
          } | sort -u ;;
    *) ;;
  esac
}
for fuzzer in build-fuzz/*_fuzzer; do
  name=$(basename "$fuzzer")
  work=$(mktemp -d)
  seed_files "${name%_fuzzer}" | while read -r f; do cp "$f" "$work/"; done
  echo "-- $name"
  "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=4096 -max_len=65536 -print_final_stats=0 \
    "$work" 2>&1 | tail -n 2
  rm -rf "$work"
done
echo "== all tests passed"
