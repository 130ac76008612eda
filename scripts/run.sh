#!/usr/bin/env bash
# Builds clipview and plays test.AVI from the current folder, making a small sample clip there
# when there is none. Arguments go to the program (e.g. -platform linuxfb).
# Without a display it plays on a private virtual X server instead, clicks "open" itself, and
# saves screenshots of the window into ./clipview-screenshots. Either way standard output is
# the program's trace, exactly as it writes it, and everything else, the program's own standard
# error included, goes to standard error.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

"$source_dir/scripts/setup.sh" >&2
(cd "$source_dir" && cmake --preset dev >/dev/null \
    && cmake --build --preset dev -j "$(nproc)" --target clipview clipview-headless-run >/dev/null)
build="$source_dir/build/dev"

if [ ! -e test.AVI ]; then
    echo "No test.AVI here: making a 4-second sample clip." >&2
    ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 \
        -c:v mpeg4 -q:v 3 test.AVI
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [[ " $* " == *" -platform "* ]]; then
    exec "$build/src/clipview" "$@"
fi
echo "No display: playing on a virtual X server." >&2
exec "$build/tools/xsession/clipview-headless-run" "$build/src/clipview" clipview-screenshots
