#!/usr/bin/env bash
# Boots the emulated board that scripts/make-board.sh makes (CLIPVIEW_BOARD_ARCH and
# CLIPVIEW_SUITE choose which, as there) and plays test.AVI from the
# current folder on its framebuffer: presses "open" with the board's pointer, saves screenshots
# before, during (in the middle of the clip) and after playback into ./clipview-screenshots,
# powers the board off and exits with clipview's exit status. It makes a small sample clip
# when there is none. Standard output is clipview's trace as it comes, exactly as clipview
# writes it; clipview's standard error goes to standard error as clipview writes it, and the
# board's console, progress and figures go there too. Arguments go to QEMU,
# e.g. -icount shift=1,sleep=off to model the speed of a 500 MIPS core, or -m 64.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/board-folder.sh"
images=$board_dir

"$source_dir/scripts/setup.sh" board >&2
(cd "$source_dir" && cmake --preset dev >/dev/null \
    && cmake --build --preset dev -j "$(nproc)" --target clipview-board-run >/dev/null)

if [ ! -e test.AVI ]; then
    echo "No test.AVI here: making a 4-second sample clip." >&2
    ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 \
        -c:v mpeg4 -q:v 3 test.AVI
fi
exec "$source_dir/build/dev/tools/board/clipview-board-run" "$images" . clipview-screenshots "$@"
