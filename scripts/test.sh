#!/usr/bin/env bash
# Builds clipview and runs its tests.
#   scripts/test.sh              native build with Qt 5
#   scripts/test.sh --sanitize   the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/test.sh --armel      cross build for the boards; tests run under qemu-arm
#   scripts/test.sh --armel-lean the same with FFmpeg and OpenCV built in (scripts/make-media.sh)
#   scripts/test.sh --qt6        native build with Qt 6
#   scripts/test.sh --package    every Debian package (scripts/package.sh), for Debian 12 and
#                                13, armhf and arm64 cross-built for both: lintian, a second build elsewhere that must give the same
#                                bytes, and each native one installed with apt in a clean root
#                                of its release, playing a clip (root, or user namespaces)
#   scripts/test.sh --board      a package on its emulated board (tests labelled "board"): the
#                                lean armel one, or with CLIPVIEW_BOARD_ARCH=armhf|arm64 (and
#                                CLIPVIEW_SUITE) that port's package on its virt board
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
"") preset=dev groups=() ;;
--sanitize) preset=asan groups=() ;;
--armel) preset=armel groups=(cross) ;;
--armel-lean) preset=armel-lean groups=(cross media) ;;
--qt6) preset=qt6 groups=(qt6) ;;
--package) preset=dev groups=(package) ;;
--board) preset=board groups=(cross board media) ;;
*)
    echo "usage: scripts/test.sh [--sanitize | --armel | --armel-lean | --qt6 | --package |" \
        "--board]" >&2
    exit 2
    ;;
esac

scripts/setup.sh "${groups[@]}"
[ "$preset" = armel ] && scripts/make-sysroot.sh
if [ "$preset" = armel-lean ]; then
    scripts/make-sysroot.sh
    scripts/make-media.sh
fi
configure=()
if [ "$preset" = board ]; then
    source_dir=$PWD
    source scripts/board-folder.sh
    if [ "$board_arch" = armel ]; then
        # The armel board runs the lean package: FFmpeg and OpenCV built in, Qt from Debian.
        scripts/make-sysroot.sh
        scripts/make-media.sh
        rm -f build/packages/clipview-lean_*_armel.deb
        scripts/package.sh armel-lean
        scripts/make-board.sh build/packages/clipview-lean_*_armel.deb
    else
        # The other ports' boards run the Debian-linked package of their release.
        package=$(scripts/package.sh "$board_arch" | grep -v dbgsym)
        scripts/make-board.sh "$package"
    fi
    configure=(-DCLIPVIEW_BOARD_IMAGES="$board_dir")
fi
cmake --preset "$preset" "${configure[@]}"
cmake --build --preset "$preset" -j "$(nproc)"
if [ "${1:-}" = --package ]; then
    rm -rf build/packages
    native=$(dpkg --print-architecture)
    scripts/package.sh
    scripts/check-packages.sh
    scripts/check-reproducible.sh
    scripts/try-package.sh build/packages/clipview_*+deb12_"$native".deb "build/$preset"
    CLIPVIEW_SUITE=trixie scripts/package.sh
    scripts/check-packages.sh build/packages/*+deb13_*.deb
    CLIPVIEW_SUITE=trixie scripts/check-reproducible.sh armhf arm64
    CLIPVIEW_SUITE=trixie scripts/try-package.sh build/packages/clipview_*+deb13_"$native".deb \
        "build/$preset"
    exit 0
fi
ctest --preset "$preset" -j "$(nproc)"
