#!/usr/bin/env bash
# Installs, from Debian 12's archive, what clipview needs to build, test and run.
# Extra groups: "cross" (the armel cross toolchain and emulator), "qt6" (Qt 6 development files),
# "board" (what scripts/make-board.sh and the emulated board need).
set -euo pipefail

packages=(cmake g++ make pkg-config qtbase5-dev qtbase5-dev-tools libopencv-dev
    ffmpeg xvfb xauth xdotool imagemagick libx11-dev valgrind)
for group in "$@"; do
    case "$group" in
    cross) packages+=(g++-arm-linux-gnueabi qemu-user-static mmdebstrap binutils-arm-linux-gnueabi) ;;
    qt6) packages+=(qt6-base-dev qt6-base-dev-tools libgl-dev) ;;
    board) packages+=(qemu-system-arm linux-source-6.1 gcc-arm-linux-gnueabi bc bison flex
        device-tree-compiler mmdebstrap e2fsprogs) ;;
    *) echo "setup.sh: unknown group '$group' (known: cross, qt6, board)" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
