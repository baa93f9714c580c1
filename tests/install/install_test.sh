#!/usr/bin/env bash
# Installs the built program the way a user gets it and converts an image with the installed
# copy, far from the build folder.
#
#   install_test.sh BUILD_DIR prefix   cmake --install into a scratch prefix (run by ctest)
#   install_test.sh BUILD_DIR deb      cpack's .deb, installed by dpkg into a scratch root
#                                      (run by tools/test.sh; never touches the real system)
set -euo pipefail
build=$(cd "$1" && pwd)
mode=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

case "$mode" in
  prefix)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    prefix=$work/prefix ;;
  deb)
    (cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
    deb=$(ls "$build"/kelvaro_"$version"_*.deb)
    echo "package: $(basename "$deb")"
    dpkg-deb --field "$deb" Package Version Depends
    # A dpkg database of its own under the scratch root; the system's libraries stand in for
    # the dependencies, which that database does not list.
    root=$work/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    touch "$root/var/lib/dpkg/status"
    if ! dpkg --root="$root" --log=/dev/null --force-not-root --force-depends \
         --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1; then
      cat "$work/dpkg.log" >&2
      exit 1
    fi
    dpkg --root="$root" -s kelvaro | grep -q '^Status: install ok installed'
    dpkg --root="$root" -L kelvaro | grep -E 'bin/kelvaro$|libkelvaro_sdl.so$|kelvaro.1' || true
    prefix=$root/usr ;;
  *) echo "usage: $0 BUILD_DIR prefix|deb" >&2; exit 2 ;;
esac

fail() { echo "FAIL: $*" >&2; exit 1; }
program=$prefix/bin/kelvaro
[ -x "$program" ] || fail "no program in bin/"
[ -f "$prefix/share/man/man1/kelvaro.1" ] || fail "no manual page in share/man/man1/"
grep -q "kelvaro $version" "$prefix/share/man/man1/kelvaro.1" || fail "the manual page lacks the version"
[ -f "$prefix/share/doc/kelvaro/CHANGELOG.md" ] || fail "no changelog in share/doc/kelvaro/"

# The installed program runs from a folder of its own with the user's folders redirected, and
# the build folder out of reach.
run_dir=$work/run
mkdir -p "$run_dir"
cp "$source_dir/samples/kodim23-small.bmp" "$run_dir/in.bmp"
chmod -R a-w "$prefix"  # as a system install: the program's folder cannot be written
run() {
  (cd "$run_dir" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$run_dir" \
     XDG_CONFIG_HOME="$run_dir/config" "$program" "$@")
}
[ "$(run --version)" = "kelvaro $version" ] || fail "--version does not print kelvaro $version"
# Captured first: grep -q stops reading at the first match, and under pipefail the program's
# later writes into the closed pipe (SIGPIPE) would fail the line.
run --help > "$work/help.txt" || fail "--help failed"
grep -q '^Usage:' "$work/help.txt" || fail "--help prints no usage"
run batch oin.bmp vl100 r vt70 vq5 sout.jpg vt24 sback.bmp >/dev/null || fail "the batch conversion failed"
# The same conversion by the program in the build folder: the installed one writes the same bytes.
(cd "$run_dir" && env -u DISPLAY HOME="$run_dir" XDG_CONFIG_HOME="$run_dir/config-build" \
   "$build/kelvaro" batch oin.bmp vl100 r vt70 vq5 sref.jpg vt24 sref.bmp >/dev/null)
cmp -s "$run_dir/out.jpg" "$run_dir/ref.jpg" || fail "the installed program wrote another JPEG"
cmp -s "$run_dir/back.bmp" "$run_dir/ref.bmp" || fail "the installed program wrote another BMP"
[ "$(head -c 2 "$run_dir/back.bmp")" = "BM" ] || fail "no BMP written"
# Without a display the window cannot open, but the module itself must be found in lib/kelvaro.
if [ -f "$build/libkelvaro_sdl.so" ]; then
  [ -f "$prefix/lib/kelvaro/libkelvaro_sdl.so" ] || fail "no window module in lib/kelvaro/"
  status=0
  err=$(run 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || fail "no display: exit code $status instead of 2"
  case "$err" in
    *"cannot load the window module"*) fail "the installed program does not find its module: $err" ;;
    *"no display"*) ;;
    *) fail "unexpected message without a display: $err" ;;
  esac
fi
echo "installed ($mode) program converts: ok"
