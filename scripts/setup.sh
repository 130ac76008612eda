#!/usr/bin/env bash
# Installs, from Debian 12's archive, what clipview needs to build, test and run.
# Extra groups: "cross" (the armel cross toolchain and emulator), "qt6" (Qt 6 development files),
# "board" (the emulated ARM926 board: kernel source of CLIPVIEW_SUITE's release, its build tools,
# qemu-system-arm),
# "bench" (qemu-arm that loads plugins, and the qemu source package for the plugin header),
# "media" (the deb-src entries from which scripts/make-media.sh fetches FFmpeg and OpenCV).
set -euo pipefail

packages=(cmake g++ make pkg-config qtbase5-dev qtbase5-dev-tools libopencv-dev libavformat-dev
    libavutil-dev ffmpeg xvfb xauth xdotool imagemagick libx11-dev valgrind dpkg-dev locales)
want_sources=false
for group in "$@"; do
    case "$group" in
    cross) packages+=(g++-arm-linux-gnueabi qemu-user-static mmdebstrap arch-test
        binutils-arm-linux-gnueabi) ;;
    qt6) packages+=(qt6-base-dev qt6-base-dev-tools libgl-dev) ;;
    # The board's kernel source follows CLIPVIEW_SUITE, as scripts/make-board.sh does.
    board) packages+=(qemu-system-arm gcc-arm-linux-gnueabi bc bison flex device-tree-compiler
        e2fsprogs)
        case "${CLIPVIEW_SUITE:-bookworm}" in
        trixie) packages+=(linux-source-6.12) ;;
        *) packages+=(linux-source-6.1) ;;
        esac ;;
    bench) packages+=(qemu-user gcc-arm-linux-gnueabi) want_sources=true ;;
    media) want_sources=true ;;
    *) echo "setup.sh: unknown group '$group' (known: cross, qt6, board, bench, media)" >&2; exit 2 ;;
    esac
done

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# apt-get source needs deb-src entries: the machine's own deb822 entries, less security.
sources_added=false
if $want_sources && ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    awk -v RS= -v ORS='\n\n' '/Types: deb/ && !/security/ { sub(/Types: deb/, "Types: deb-src"); print }' \
        /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | "${as_root[@]}" tee /etc/apt/sources.list.d/clipview-deb-src.sources >/dev/null
    sources_added=true
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] || $sources_added; then
    echo "Installing: ${missing[*]:-(source lists only)}"
    "${as_root[@]}" apt-get update
    [ ${#missing[@]} -eq 0 ] || "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Foreign armel roots run their maintainer scripts under qemu-arm through binfmt_misc; a
# desktop's systemd registers it when qemu-user-static is installed, a bare machine may not.
if [[ " $* " == *" cross "* ]] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-arm ]; then
    echo "Registering qemu-arm with binfmt_misc"
    mountpoint -q /proc/sys/fs/binfmt_misc \
        || "${as_root[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    "${as_root[@]}" sh -c 'cat /usr/lib/binfmt.d/qemu-arm.conf >/proc/sys/fs/binfmt_misc/register'
fi
