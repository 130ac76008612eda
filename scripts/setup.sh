#!/usr/bin/env bash
# Installs, from the machine's Debian archive (Debian 12 bookworm or 13 trixie), what clipview
# needs to build, test and run.
# Extra groups: "cross" (the armel cross toolchain and emulator), "qt6" (Qt 6 development files),
# "board" (the emulated boards: qemu-system-arm, which has qemu-system-aarch64 too; for the
# armel board of CLIPVIEW_BOARD_ARCH, the default, the kernel source of CLIPVIEW_SUITE's release
# and its build tools),
# "bench" (qemu-arm that loads plugins, and the qemu source package for the plugin header),
# "media" (what scripts/make-media.sh needs besides: the archive's keyring for its own apt
# configuration, python3 for the licences of what it builds).
# "package" (what scripts/package.sh builds, checks and tries Debian packages with).
set -euo pipefail

# Some package names carry the suite's versions.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case "$suite" in
trixie) qemu_user=(qemu-user qemu-user-binfmt) ;;
*) qemu_user=(qemu-user-static) ;;
esac
case "${CLIPVIEW_SUITE:-$suite}" in
trixie) kernel_source=linux-source-6.12 ;;
*) kernel_source=linux-source-6.1 ;;
esac

# file: CPack's DEB generator reads the binaries' type with it. mount: the tests that stand in
# for /proc/meminfo bind a file over it (a minimal root has no mount).
packages=(cmake g++ make pkg-config qtbase5-dev qtbase5-dev-tools libopencv-dev libavformat-dev
    libavutil-dev libswscale-dev ffmpeg xvfb xauth xdotool imagemagick libx11-dev valgrind dpkg-dev
    locales file mount)
want_sources=false
for group in "$@"; do
    case "$group" in
    cross) packages+=(g++-arm-linux-gnueabi "${qemu_user[@]}" mmdebstrap arch-test curl mount
        binutils-arm-linux-gnueabi) ;;
    qt6) packages+=(qt6-base-dev qt6-base-dev-tools libgl-dev) ;;
    # The armel board's kernel source follows CLIPVIEW_SUITE, as scripts/make-board.sh does; the
    # armhf and arm64 boards boot Debian's own kernel for the port, from their root.
    board)
        packages+=(qemu-system-arm e2fsprogs)
        [ "${CLIPVIEW_BOARD_ARCH:-armel}" != armel ] || packages+=("$kernel_source"
            gcc-arm-linux-gnueabi bc bison flex device-tree-compiler)
        ;;
    bench) packages+=(qemu-user gcc-arm-linux-gnueabi) want_sources=true ;;
    media) packages+=(debian-archive-keyring python3 xz-utils) ;;
    package) packages+=(debhelper lintian mmdebstrap fakeroot) ;;
    *) echo "setup.sh: unknown group '$group' (known: cross, qt6, board, bench, media, package)" >&2
        exit 2 ;;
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

# Foreign ARM roots (armel, armhf, arm64) run their maintainer scripts under qemu-arm or
# qemu-aarch64 through binfmt_misc; a desktop's systemd registers them when qemu-user-static is
# installed, a bare machine may not. In a chroot the kernel may know them already, behind a
# binfmt_misc not yet mounted there.
if [[ " $* " == *" cross "* ]]; then
    for emulator in qemu-arm qemu-aarch64; do
        [ ! -e "/proc/sys/fs/binfmt_misc/$emulator" ] || continue
        mountpoint -q /proc/sys/fs/binfmt_misc \
            || "${as_root[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        if [ ! -e "/proc/sys/fs/binfmt_misc/$emulator" ]; then
            echo "Registering $emulator with binfmt_misc"
            "${as_root[@]}" sh -c "cat /usr/lib/binfmt.d/$emulator.conf >/proc/sys/fs/binfmt_misc/register"
        fi
    done
fi
