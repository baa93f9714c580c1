#!/usr/bin/env bash
# The real-window test: runs the program under Xvfb, drives it with xdotool (open an image from
# the command line, F2, arrows, F5, arrows), takes a screenshot of its window, compares it pixel
# for pixel with what the headless platform draws for the same keys, and quits by the close
# request (Alt+F4), which must end the program with exit code 0. The runs after it cover the
# menus, the mouse tools, the keys and wheel of other viewers with full screen, the window's fit
# to the screen, the pointer in a doubled window, a dropped folder and a pen stroke undone by
# Ctrl+Z, each against the headless run of the same input.
set -euo pipefail
program=$(realpath "$1")
build=$(dirname "$program")
headless="$build/kelvaro_headless"
root=$(cd "$(dirname "$0")/../.." && pwd)
image="$root/samples/kodim23-small.bmp"
keys=(F2 Right Right Down F5 Left Up Up)

work=$(mktemp -d)
cleanup() {
  for pid in ${app:-} ${wm:-} ${xvfb:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A program folder of its own, so the settings file is the template's (800 x 600, 32 bits).
cp "$program" "$headless" "$build/libkelvaro_sdl.so" "$work/"

# Xvfb picks a free display itself and writes its number to the given descriptor once it
# accepts connections, so parallel runs never meet on one display.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Starts the program in FOLDER with the given arguments and focuses its window (sets app, window).
start_window() {
  local folder=$1
  shift
  (cd "$folder" && exec ./kelvaro "$@") &
  app=$!
  window=$(xdotool search --sync --onlyvisible --pid "$app" | head -n 1)
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.5
}

# Sends the events of the headless program's input list to the window: key names, Alt, Enter,
# text:CHARS, click:X:Y, move:X:Y, down:B, up:B, wheel:N, hold:Shift|Ctrl, release:Shift|Ctrl.
send_events() {
  local event x y
  for event in "$@"; do
    case "$event" in
      Alt) xdotool key --clearmodifiers alt ;;
      Enter) xdotool key --clearmodifiers Return ;;
      text:*) xdotool type --delay 60 "${event#text:}" ;;
      click:*)
        IFS=: read -r _ x y <<<"$event"
        xdotool mousemove --window "$window" "$x" "$y"
        sleep 0.1
        xdotool click 1
        ;;
      move:*)
        IFS=: read -r _ x y <<<"$event"
        xdotool mousemove --window "$window" "$x" "$y"
        ;;
      down:*) xdotool mousedown "${event#down:}" ;;
      up:*) xdotool mouseup "${event#up:}" ;;
      wheel:-*) xdotool click --repeat "${event#wheel:-}" --delay 100 5 ;;
      wheel:*) xdotool click --repeat "${event#wheel:}" --delay 100 4 ;;
      hold:Shift) xdotool keydown shift ;;
      hold:Ctrl) xdotool keydown ctrl ;;
      release:Shift) xdotool keyup shift ;;
      release:Ctrl) xdotool keyup ctrl ;;
      Backspace) xdotool key --clearmodifiers BackSpace ;;
      *) xdotool key --clearmodifiers "$event" ;;
    esac
    sleep 0.3
  done
  sleep 1
}

# Fails the test NAME unless the two screenshots are identical; keeps both pictures when not.
same_pictures() {
  local name=$1 window_ppm=$2 headless_ppm=$3 differing kept
  differing=$(compare -metric AE "$window_ppm" "$headless_ppm" null: 2>&1 || true)
  if [ "$differing" != "0" ]; then
    kept="$build/window-test-failure"
    mkdir -p "$kept" && cp "$window_ppm" "$headless_ppm" "$kept/"
    echo "$name test: $differing pixels differ between the window and the headless screen" \
      "(both pictures kept in $kept)" >&2
    exit 1
  fi
}

start_window "$work" "$image"
send_events "${keys[@]}"
xwd -silent -id "$window" | convert xwd:- -depth 8 ppm:"$work/window.ppm"

(cd "$work" && ./kelvaro_headless "$work/headless.ppm" "$(IFS=,; echo "${keys[*]}")" "$image") || true

size_window=$(identify -format '%wx%h' "$work/window.ppm")
size_headless=$(identify -format '%wx%h' "$work/headless.ppm")
if [ "$size_window" != "$size_headless" ]; then
  echo "window test: window is $size_window, headless screen is $size_headless" >&2
  exit 1
fi
same_pictures window "$work/window.ppm" "$work/headless.ppm"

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

# Second run, through the menus: open the image through the file list, switch on "adJust color",
# type a Contrast, change the screen mode in the screen-mode menu (640 x 480), save as 24-bit BMP
# through the prompt. The same input drives the headless program in a folder of its own; the
# screens, the saved files and the rewritten settings files must be identical.
events=(Alt Down text:o click:20:136
  Alt Right Right Right Down text:j text:c text:40 Enter
  Alt Right Right Down text:r text:w text:640 Tab text:480 Tab text:32 Enter text:.
  Alt Down text:b text:out.bmp Enter)
for side in window headless; do
  mkdir -p "$work/$side"
  cp "$program" "$headless" "$build/libkelvaro_sdl.so" "$image" "$work/$side/"
done
start_window "$work/window"
send_events "${events[@]}"
xwd -silent -id "$window" | convert xwd:- -depth 8 ppm:"$work/menus-window.ppm"
(cd "$work/headless" && ./kelvaro_headless "$work/menus-headless.ppm" \
  "$(IFS=,; echo "${events[*]}")") || true
size_window=$(identify -format '%wx%h' "$work/menus-window.ppm")
size_headless=$(identify -format '%wx%h' "$work/menus-headless.ppm")
if [ "$size_window" != "640x480" ] || [ "$size_headless" != "640x480" ]; then
  echo "menu test: window is $size_window, headless screen is $size_headless, not 640x480" >&2
  exit 1
fi
same_pictures menu "$work/menus-window.ppm" "$work/menus-headless.ppm"
# The mode change centred the window on the 1280 x 1024 screen.
geometry=$(xdotool getwindowgeometry "$window" | tr -s ' \n' ' ')
case "$geometry" in
  *"Position: 320,272 "*"Geometry: 640x480"*) ;;
  *)
    echo "menu test: after the mode change the window is not centred: $geometry" >&2
    exit 1
    ;;
esac
for file in out.bmp KELVARO.INI; do
  if ! cmp -s "$work/window/$file" "$work/headless/$file"; then
    echo "menu test: $file differs between the window and the headless run" >&2
    exit 1
  fi
done
if [ "$(head -c 2 "$work/window/out.bmp")" != "BM" ] ||
  [ "$(od -An -tu2 -j28 -N2 "$work/window/out.bmp" | tr -d ' ')" != "24" ]; then
  echo "menu test: out.bmp is not a 24-bit BMP" >&2
  exit 1
fi
grep -q "^mode = 18" "$work/window/KELVARO.INI" || {
  echo "menu test: the settings file does not keep the confirmed mode" >&2
  exit 1
}
xdotool key --clearmodifiers alt+F4
wait "$app" || true
app=
echo "menu test passed: $size_window, ${#events[@]} events, identical pixels, saved file and settings"

# Runs EVENTS on the image in the window and in the headless program, each in a folder of its own
# ($work/NAME-window, $work/NAME-headless); fails unless the window ends cleanly on the close
# request and the two screens are identical.
same_screens() {
  local name=$1
  shift
  local events=("$@")
  for side in window headless; do
    rm -rf "${work:?}/$name-$side"
    mkdir -p "$work/$name-$side"
    cp "$program" "$headless" "$build/libkelvaro_sdl.so" "$work/$name-$side/"
  done
  start_window "$work/$name-window" "$image"
  send_events "${events[@]}"
  xwd -silent -id "$window" | convert xwd:- -depth 8 ppm:"$work/$name-window.ppm"
  xdotool key --clearmodifiers alt+F4
  code=0
  for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  wait "$app" || code=$?
  app=
  (cd "$work/$name-headless" && ./kelvaro_headless "$work/$name-headless.ppm" \
    "$(IFS=,; echo "${events[*]}")" "$image") || true
  if [ "$code" != "0" ]; then
    echo "$name test: the window ended with exit code $code" >&2
    exit 1
  fi
  same_pictures "$name" "$work/$name-window.ppm" "$work/$name-headless.ppm"
}

# Mouse runs: a pen stroke, and a selection dragged out and cropped, in the shipped program. The
# tool is chosen and the crop run through the menus, and the edited image is saved through
# " save as Bmp 24" and its prompt. xdotool drives the window (keys, typed text, pointer moves,
# button presses and releases), the headless program gets the same events. The screens (the
# stroke or the cropped image, the menus, the status line) and the saved images must be identical.
mouse_run() {
  local name=$1
  same_screens "$@"
  local file
  for file in "$work/$name-window/result.bmp" "$work/$name-headless/result.bmp"; do
    if [ ! -s "$file" ]; then
      echo "$name test: the edited image was not saved as $file" >&2
      exit 1
    fi
  done
  if ! cmp -s "$work/$name-window/result.bmp" "$work/$name-headless/result.bmp"; then
    echo "$name test: the edited image differs between the window and the headless run" >&2
    exit 1
  fi
  if cmp -s "$work/$name-window/result.bmp" "$image"; then
    echo "$name test: the image was not edited" >&2
    exit 1
  fi
}

# The 384 x 256 image is centred on the 800 x 600 screen: image pixel (0, 0) is at (208, 172).
# Edit (Alt, Right, Down) opens at the left edge, clear of the image; "Drawing" opens beside it
# over the stroke's start, so "-" closes it again after "Pen tool" (the keyboard goes back to the
# image). Saving: Alt, Down opens File, "b" is " save as Bmp 24", then the name and Enter.
save=(Alt Down text:b text:result.bmp Enter)
mouse_run pen Alt Right Down text:d text:p text:- \
  move:240:200 down:1 move:300:230 move:380:260 move:450:262 up:1 move:500:300 "${save[@]}"
# "t" is "selection Tool", "r" is " cRop"; the keyboard stays in Edit during the drag.
mouse_run crop Alt Right Down text:t \
  move:250:200 down:1 move:320:240 move:400:300 up:1 move:450:350 text:r "${save[@]}"
cropped=$(identify -format '%wx%h' "$work/crop-window/result.bmp")
if [ "$cropped" != "151x101" ]; then
  echo "crop test: the cropped image is $cropped, not 151x101" >&2
  exit 1
fi
echo "mouse test passed: pen stroke and selection + crop, identical screens and images"

# Viewer habits, across a folder of three images (the third larger than the screen): n and n
# (next, each a fresh view, the third fitted), + (zoom about the centre), the wheel about the
# pointer, with Shift (sideways) and Ctrl (stretch), p and BackSpace (previous), the wheel again
# and - (which also ends the line about the opened file). Window and headless run must agree.
habits=(text:n text:n text:+ move:300:200 wheel:1 hold:Shift wheel:-1 release:Shift
  hold:Ctrl wheel:1 release:Ctrl text:p Backspace move:500:350 wheel:2 text:-)
for side in window headless; do
  mkdir -p "$work/habits-$side"
  cp "$program" "$headless" "$build/libkelvaro_sdl.so" "$work/habits-$side/"
  cp "$image" "$work/habits-$side/a.bmp"
  convert "$image" -flop BMP3:"$work/habits-$side/b.bmp"
  convert "$image" -resize '1000x700!' BMP3:"$work/habits-$side/c.bmp"
done
start_window "$work/habits-window" a.bmp
send_events "${habits[@]}"
xwd -silent -id "$window" | convert xwd:- -depth 8 ppm:"$work/habits-window.ppm"
(cd "$work/habits-headless" && ./kelvaro_headless "$work/habits-headless.ppm" \
  "$(IFS=,; echo "${habits[*]}")" a.bmp) || true
same_pictures habits "$work/habits-window.ppm" "$work/habits-headless.ppm"

# Full screen (f) needs a window manager that honours desktop full screen: the 800 x 600 mode
# then sits 1:1 in the middle of the 1280 x 1024 screen, black around it, showing what the
# window showed. A second f gives the window back; q (no edits) ends the program with code 0.
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
xdotool windowfocus "$window" 2>/dev/null || true
send_events text:f
xwd -silent -root | convert xwd:- -depth 8 ppm:"$work/fullscreen-root.ppm"
convert "$work/fullscreen-root.ppm" -crop 800x600+240+212 +repage ppm:"$work/fullscreen.ppm"
same_pictures fullscreen "$work/fullscreen.ppm" "$work/habits-headless.ppm"
border=$(convert "$work/fullscreen-root.ppm" -crop 240x1024+0+0 -format '%[fx:maxima]' info:)
if [ "$border" != "0" ]; then
  echo "fullscreen test: the border left of the screen is not black" >&2
  exit 1
fi
send_events text:f
geometry=$(xdotool getwindowgeometry "$window" | tr -s ' \n' ' ')
case "$geometry" in
  *"Geometry: 800x600"*) ;;
  *)
    echo "fullscreen test: a second f did not give the window back: $geometry" >&2
    exit 1
    ;;
esac
xdotool type q
code=0
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || code=$?
app=
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
if [ "$code" != "0" ]; then
  echo "habits test: q ended the program with exit code $code" >&2
  exit 1
fi
echo "habits test passed: keys, wheel and full screen as in the headless run, q quits"

# The window fits the screen: mode 21 (1280 x 1024) fills the 1280 x 1024 screen from 0,0, and a
# custom 1600 x 1200 mode is shown reduced by 2, centred.
for mode in "21 0,0 1280x1024" "16001200 240,212 800x600"; do
  read -r number position size <<<"$mode"
  mkdir -p "$work/mode-$number"
  cp "$program" "$build/libkelvaro_sdl.so" "$work/mode-$number/"
  printf 'mode = %s\r\ncdep = 32\r\n' "$number" >"$work/mode-$number/KELVARO.INI"
  start_window "$work/mode-$number"
  geometry=$(xdotool getwindowgeometry "$window" | tr -s ' \n' ' ')
  xdotool key --clearmodifiers alt+F4
  wait "$app" || true
  app=
  case "$geometry" in
    *"Position: $position "*"Geometry: $size"*) ;;
    *)
      echo "fit test: mode $number gives $geometry, not $size at $position" >&2
      exit 1
      ;;
  esac
done
echo "fit test passed: mode 21 at 0,0; 1600 x 1200 reduced to 800 x 600, centred"

# The pointer in an enlarged window: mode 13 (320 x 200) doubled; a click at window pixel
# (40, 8) is screen pixel (20, 4), on "File", which opens the File menu as in the headless run.
mkdir -p "$work/mode-13"
cp "$program" "$headless" "$build/libkelvaro_sdl.so" "$work/mode-13/"
printf 'mode = 13\r\ncdep = 32\r\n' >"$work/mode-13/KELVARO.INI"
start_window "$work/mode-13"
xdotool mousemove --window "$window" 40 8
sleep 0.2
xdotool click 1
sleep 1
xwd -silent -id "$window" | convert xwd:- -depth 8 -sample 50% ppm:"$work/doubled-window.ppm"
xdotool key --clearmodifiers alt+F4
wait "$app" || true
app=
(cd "$work/mode-13" && ./kelvaro_headless "$work/doubled-headless.ppm" "click:20:4") || true
same_pictures doubled "$work/doubled-window.ppm" "$work/doubled-headless.ppm"
echo "pointer test passed: a click in the doubled window lands on the same screen pixel"

# A folder dropped on the window (XDND, as a file manager drops) opens its first image, as the
# headless run's scripted drop does.
mkdir -p "$work/drop/pictures"
cp "$program" "$headless" "$build/libkelvaro_sdl.so" "$work/drop/"
convert "$image" -flop BMP3:"$work/drop/pictures/b.bmp"
cp "$image" "$work/drop/pictures/c.bmp"
start_window "$work/drop"
/usr/bin/python3 "$root/tests/window/xdnd_drop.py" "$window" "$work/drop/pictures"
sleep 1
xwd -silent -id "$window" | convert xwd:- -depth 8 ppm:"$work/drop-window.ppm"
xdotool key --clearmodifiers alt+F4
wait "$app" || true
app=
(cd "$work/drop" && ./kelvaro_headless "$work/drop-headless.ppm" "drop:$work/drop/pictures") ||
  true
same_pictures drop "$work/drop-window.ppm" "$work/drop-headless.ppm"
echo "drop test passed: a dropped folder opens its first image as in the headless run"

# Undo: the same pen stroke, then Ctrl+Z. The window must show what the headless program shows
# for the same events: the image as it was before the stroke and the status "Undone: pen stroke".
undo_events=(Alt Right Down text:d text:p text:- \
  move:240:200 down:1 move:300:230 move:380:260 move:450:262 up:1 move:500:300 ctrl+z)
same_screens undo "${undo_events[@]}"
# Without the Ctrl+Z the stroke shows: the undo changed the picture.
(cd "$work/undo-headless" && ./kelvaro_headless "$work/stroke-headless.ppm" \
  "$(IFS=,; echo "${undo_events[*]:0:${#undo_events[@]}-1}")" "$image") || true
if cmp -s "$work/undo-headless.ppm" "$work/stroke-headless.ppm"; then
  echo "undo test: Ctrl+Z left the screen as the stroke made it" >&2
  exit 1
fi
echo "undo test passed: pen stroke then Ctrl+Z, identical screens"
