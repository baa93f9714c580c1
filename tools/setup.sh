#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a fresh Debian 12 machine.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libsdl2-dev libgtest-dev libgmock-dev libbenchmark-dev
      zlib1g-dev libpng-dev libgif-dev libjpeg62-turbo-dev libjpeg-turbo-progs clang libclang-rt-14-dev
      xvfb xdotool openbox python3-xlib x11-apps x11-utils imagemagick python3-pil hyperfine console-data libvips-tools time
      parallel rsync)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
