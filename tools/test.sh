#!/usr/bin/env bash
# Builds everything and runs every test: the unit and whole-program tests (plain and under
# AddressSanitizer + UndefinedBehaviorSanitizer), the real-window test under Xvfb, and a short
# run of each fuzzer. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash tools/setup.sh
jobs=${JOBS:-2}

echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 900)

echo "== window test under Xvfb"
bash tests/window/run_window_test.sh build/kelvaro

echo "== sanitizer build and tests"
cmake -S . -B build-asan -DKELVARO_SANITIZE=ON -DKELVARO_BUILD_BENCH=OFF -DKELVARO_BUILD_SDL=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target kelvaro_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" --timeout 1800)

echo "== fuzzers (short runs)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKELVARO_BUILD_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs"
for fuzzer in build-fuzz/*_fuzzer; do
  name=$(basename "$fuzzer")
  seeds="$root/fuzz/seeds/${name%_fuzzer}"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "-- $name"
  "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=4096 -max_len=65536 "$work" 2>&1 | tail -n 2
  rm -rf "$work"
done
echo "== all tests passed"
