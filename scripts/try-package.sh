#!/usr/bin/env bash
# Installs the Debian package made from a native build with apt, as a user would, and plays a
# 100-frame clip with the installed /usr/bin/clipview on a private X server.
# Usage: scripts/try-package.sh [BUILD_FOLDER]   (default: build/dev)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build/dev}" && pwd)

(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/clipview_*_"$(dpkg --print-architecture)".deb)
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "$package"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 -c:v mpeg4 -q:v 3 test.AVI
# The runner writes the trace to standard output and its summary to standard error.
status=0
"$build/tools/xsession/clipview-headless-run" /usr/bin/clipview "$build/package-screenshots" \
    >trace.txt 2>run.log || status=$?
cat run.log >&2
if [ "$status" -ne 0 ] || [ "$(grep -cx '[0-9]*get frame' trace.txt)" -ne 101 ] \
    || ! grep -qx 'Exit status: 0' run.log; then
    echo "The installed clipview did not play 100 frames and exit 0" >&2
    exit 1
fi
echo "Installed $(basename "$package"): played 100 frames, 101 trace lines, exit status 0"
