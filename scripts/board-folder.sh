# Sourced by the board's scripts. Sets board_arch and board_suite from CLIPVIEW_BOARD_ARCH
# (armel, the default, armhf or arm64) and CLIPVIEW_SUITE (bookworm, the default, or trixie),
# and board_dir to the board's own folder: CLIPVIEW_BOARD_DIR, else build/board for the armel
# board of Debian 12 and build/board-ARCH-SUITE for every other.
board_arch=${CLIPVIEW_BOARD_ARCH:-armel}
board_suite=${CLIPVIEW_SUITE:-bookworm}
case "$board_arch" in
armel | armhf | arm64) ;;
*) echo "unknown CLIPVIEW_BOARD_ARCH '$board_arch' (known: armel, armhf, arm64)" >&2; exit 2 ;;
esac
case "$board_suite" in
bookworm | trixie) ;;
*) echo "unknown CLIPVIEW_SUITE '$board_suite' (known: bookworm, trixie)" >&2; exit 2 ;;
esac
if [ "$board_arch-$board_suite" = armel-bookworm ]; then
    board_dir=${CLIPVIEW_BOARD_DIR:-$source_dir/build/board}
else
    board_dir=${CLIPVIEW_BOARD_DIR:-$source_dir/build/board-$board_arch-$board_suite}
fi
