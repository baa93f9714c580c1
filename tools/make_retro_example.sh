#!/usr/bin/env bash
# Regenerates docs/retro_pico8.png, the README's worked example: the sample photo as it is,
# beside the same photo in the 16 PICO-8 colours with blue-noise dithering, made by
#   kelvaro batch osamples/kodim23-small.bmp +pico8 +bluenoise vt24 s<out>
# and put side by side with ImageMagick.
#   bash tools/make_retro_example.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/kelvaro" batch "o$root/samples/kodim23-small.bmp" +pico8 +bluenoise vt24 "s$work/pico8.bmp" >/dev/null
convert "$root/samples/kodim23-small.bmp" "$work/pico8.bmp" +append -strip "$root/docs/retro_pico8.png"
echo "wrote docs/retro_pico8.png"
