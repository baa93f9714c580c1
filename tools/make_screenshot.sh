#!/usr/bin/env bash
# Regenerates docs/screenshot.png: the headless program opens the sample image, switches on
# "adJust color" in the Colors menu and opens "color Space" beside it; its final screen (PPM) is
# converted to PNG with ImageMagick.
#   bash tools/make_screenshot.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/kelvaro_headless" "$work/"
events="Alt,Right,Right,Right,Down,text:j,text:c,text:20,Enter,text:s,Down,Down"
(cd "$work" && ./kelvaro_headless "$work/screen.ppm" "$events" "$root/samples/kodim23-small.bmp")
convert "$work/screen.ppm" "$root/docs/screenshot.png"
echo "wrote docs/screenshot.png"
