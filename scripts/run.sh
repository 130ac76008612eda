#!/usr/bin/env bash
# Builds clipview and plays test.AVI from the current folder, making a small sample clip there
# when there is none. Arguments go to the program (e.g. -platform linuxfb).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

"$source_dir/scripts/setup.sh"
cmake --preset dev -S "$source_dir" >/dev/null
cmake --build --preset dev -j "$(nproc)" >/dev/null
program="$source_dir/build/dev/src/clipview"

if [ ! -e test.AVI ]; then
    echo "No test.AVI here: making a 4-second sample clip."
    ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 \
        -c:v mpeg4 -q:v 3 test.AVI
fi

exec "$program" "$@"
