#!/usr/bin/env bash
# Installs what is missing, builds the program and opens the bundled sample image in a window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"${JOBS:-2}" --target kelvaro
exec ./build/kelvaro "$(pwd)/samples/kodim23-small.bmp" "$@"
