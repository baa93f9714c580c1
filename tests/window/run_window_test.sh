#!/usr/bin/env bash
# The real-window test: runs the program under Xvfb, drives it with xdotool (open an image from
# the command line, F2, arrows, F5, arrows), takes a screenshot of its window, compares it pixel
# for pixel with what the headless platform draws for the same keys, and quits by the close
# request (Alt+F4), which must end the program with exit code 0.
set -euo pipefail
program=$(realpath "$1")
build=$(dirname "$program")
headless="$build/kelvaro_headless"
root=$(cd "$(dirname "$0")/../.." && pwd)
image="$root/samples/kodim23-small.bmp"
keys=(F2 Right Right Down F5 Left Up Up)

work=$(mktemp -d)
cleanup() {
  for pid in ${app:-} ${xvfb:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A program folder of its own, so the settings file is the template's (800 x 600, 32 bits).
cp "$program" "$headless" "$build/libkelvaro_sdl.so" "$work/"

display=":$((90 + RANDOM % 9))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$work/kelvaro" "$image" &
app=$!
window=$(xdotool search --sync --onlyvisible --pid "$app" | head -n 1)
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
sleep 0.5
for key in "${keys[@]}"; do
  xdotool key --clearmodifiers "$key"
  sleep 0.25
done
sleep 0.5
xwd -silent -id "$window" | convert xwd:- -depth 8 ppm:"$work/window.ppm"

(cd "$work" && ./kelvaro_headless "$work/headless.ppm" "$(IFS=,; echo "${keys[*]}")" "$image") || true

size_window=$(identify -format '%wx%h' "$work/window.ppm")
size_headless=$(identify -format '%wx%h' "$work/headless.ppm")
if [ "$size_window" != "$size_headless" ]; then
  echo "window test: window is $size_window, headless screen is $size_headless" >&2
  exit 1
fi
differing=$(compare -metric AE "$work/window.ppm" "$work/headless.ppm" null: 2>&1 || true)
if [ "$differing" != "0" ]; then
  kept="$build/window-test-failure"
  mkdir -p "$kept" && cp "$work/window.ppm" "$work/headless.ppm" "$kept/"
  echo "window test: $differing pixels differ between the window and the headless screen" \
    "(both pictures kept in $kept)" >&2
  exit 1
fi

xdotool key --clearmodifiers alt+F4
code=0
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || code=$?
app=
if [ "$code" != "0" ]; then
  echo "window test: the program ended with exit code $code after the close request" >&2
  exit 1
fi
echo "window test passed: $size_window, ${#keys[@]} keys, identical pixels, clean exit"
