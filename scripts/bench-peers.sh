#!/usr/bin/env bash
# CPU a frame and peak resident memory on the emulated board, for clipview and for ffmpeg's fbdev
# output, mplayer's fbdev2 and GStreamer's fbdevsink from the same root, on 320x240 and 640x480
# MPEG-4, MJPEG and H.264 clips made here, with QEMU modelling a 500 MIPS core (see
# bench/peerbench.cpp for how each is counted). The board is scripts/make-peers-board.sh's, in a
# folder of its own, so that the default boards stay as they are.
# Usage: scripts/bench-peers.sh [--runs N] [--frames SHORT,LONG] [--json FILE]
#   CLIPVIEW_BOARD_ARCH, CLIPVIEW_SUITE  which board, as for scripts/make-board.sh
#   CLIPVIEW_DEB   the clipview package on it (default: for armel the newest clipview-lean, as
#                  scripts/package.sh armel-lean makes it; else the port's newest clipview)
#   CLIPVIEW_BOARD_DIR  the board's folder (default build/board-peers-ARCH-SUITE)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
source scripts/board-folder.sh
images=${CLIPVIEW_BOARD_DIR:-build/board-peers-$board_arch-$board_suite}
case "$board_suite" in
bookworm) number=12 ;;
trixie) number=13 ;;
esac
package=${CLIPVIEW_DEB:-}
if [ -z "$package" ]; then
    pattern="build/packages/clipview_*+deb${number}_$board_arch.deb"
    [ "$board_arch" = armel ] && pattern="build/packages/clipview-lean_*_armel.deb"
    # shellcheck disable=SC2086 # the pattern is globbed here
    package=$(ls -t $pattern 2>/dev/null | head -1)
fi
if [ ! -f "$package" ]; then
    echo "bench-peers.sh: no clipview package for the $board_arch board; make one with" \
        "scripts/package.sh (armel-lean for armel) or name one in CLIPVIEW_DEB" >&2
    exit 1
fi
scripts/setup.sh board >&2
CLIPVIEW_BOARD_DIR=$images scripts/make-peers-board.sh "$package" >&2
log=$(cmake --preset dev 2>&1 && cmake --build --preset dev -j "$(nproc)" --target peerbench 2>&1) \
    || { echo "$log" >&2; echo "bench-peers.sh: building peerbench failed" >&2; exit 1; }
exec build/dev/bench/peerbench --images "$images" "$@"
