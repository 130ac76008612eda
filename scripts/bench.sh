#!/usr/bin/env bash
# Benchmarks of the frame path, phase by phase, through the program's own functions.
#   scripts/bench.sh [--json FILE] [framebench options]
#       wall time per phase on this machine, beside one plain BGR to BGRA pass
#   scripts/bench.sh --armel [--lean] [--json FILE] [armbench options]
#       instructions per phase on the boards' CPU (qemu-arm -cpu arm926 with the insncount
#       plugin) on a 32-bit and a 16-bit screen, counted twice over, and each conversion of a
#       640x480 frame alone; fails when the two runs differ by more than 1 %. --lean counts the
#       build with FFmpeg and OpenCV built in (preset armel-lean); --platform P counts on P only
#   scripts/bench.sh --board [--json FILE] [--seconds N]
#       the steady tick on the emulated board, with QEMU modelling a 500 and a 250 MIPS core;
#       on a board of its own (CLIPVIEW_BOARD_DIR, default build/board-debian) with the
#       Debian-linked package, so that scripts/board.sh's board stays as it was
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
    echo "bench.sh: $*" >&2
    exit 1
}

build() {
    local preset=$1 log
    shift
    log=$(cmake --preset "$preset" 2>&1 && cmake --build --preset "$preset" -j "$(nproc)" --target "$@" 2>&1) \
        || { echo "$log" >&2; echo "bench.sh: the $preset build failed" >&2; exit 1; }
}

if [ "${1:-}" = --board ]; then
    shift
    # The cross-built framebench links to Debian's OpenCV, which only the Debian-linked package
    # brings onto a board.
    images=${CLIPVIEW_BOARD_DIR:-build/board-debian}
    scripts/setup.sh cross board \
        || die "installing the cross and board tools failed: run scripts/setup.sh cross board" \
            "as root (or with sudo) and see apt's message above"
    [ -f build/sysroot-armel/.complete ] || scripts/make-sysroot.sh \
        || die "making the armel root failed (see above); mend it and run scripts/make-sysroot.sh"
    build armel clipview framebench
    rm -f build/packages/clipview_*_armel.deb
    scripts/package.sh armel >/dev/null \
        || die "scripts/package.sh armel failed (see above); mend it and run it again"
    packages=(build/packages/clipview_*_armel.deb)
    [ -f "${packages[0]}" ] || die "scripts/package.sh armel made no build/packages/clipview_*_armel.deb"
    CLIPVIEW_BOARD_DIR=$images scripts/make-board.sh "${packages[0]}" \
        || die "making the board in $images failed (see above); mend it and run" \
            "CLIPVIEW_BOARD_DIR=$images scripts/make-board.sh ${packages[0]}"
    build dev boardbench
    exec build/dev/bench/boardbench --images "$images" --guest build/armel/bench/framebench "$@"
fi
if [ "${1:-}" != --armel ]; then
    scripts/setup.sh
    build dev framebench
    exec build/dev/bench/framebench "$@"
fi
shift

scripts/setup.sh cross bench
# Any root with the board's libraries will do: a finished one is not made anew.
[ -f build/sysroot-armel/.complete ] || scripts/make-sysroot.sh
# The plugin's one header comes from Debian's qemu source package, unpacked outside the tree.
headers=build/qemu-src
if ! compgen -G "$headers/*/include/qemu/qemu-plugin.h" >/dev/null; then
    mkdir -p "$headers"
    (
        cd "$headers"
        compgen -G 'qemu_*.orig.tar.*' >/dev/null || apt-get source --download-only qemu
        tar -xf qemu_*.orig.tar.* --wildcards '*/include/qemu/qemu-plugin.h'
    )
fi
preset=armel
if [ "${1:-}" = --lean ]; then
    shift
    preset=armel-lean
    scripts/make-media.sh
fi
build dev armbench insncount
build "$preset" framebench
exec build/dev/bench/armbench --guest "build/$preset/bench/framebench" \
    --plugin build/dev/bench/insncount/insncount.so --sysroot build/sysroot-armel "$@"
