#!/usr/bin/env bash
# Installs a Debian package of clipview with apt into a clean root of its Debian release, one
# that holds nothing but apt (mmdebstrap --variant=apt), as a user would, and plays a 100-frame
# clip with the installed /usr/bin/clipview on a private X server of this machine.
# Usage: scripts/try-package.sh PACKAGE.deb [BUILD_FOLDER]
#   BUILD_FOLDER  a native build with the X session runner (default: build/dev, configured and
#                 built here as far as the runner needs)
#   CLIPVIEW_SUITE  the release of the root (default: bookworm)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: scripts/try-package.sh PACKAGE.deb [BUILD_FOLDER]" >&2
    exit 2
fi
package=$(realpath "$1")
if [ $# -lt 2 ]; then
    # Right after scripts/package.sh there may be no native build yet: make the runner.
    "$source_dir/scripts/setup.sh" package >&2
    (cd "$source_dir" && cmake --preset dev >/dev/null \
        && cmake --build --preset dev -j "$(nproc)" --target clipview-headless-run >/dev/null)
fi
build=$(cd "${2:-$source_dir/build/dev}" && pwd)
suite=${CLIPVIEW_SUITE:-bookworm}
runner=$build/tools/xsession/clipview-headless-run
[ -x "$runner" ] || { echo "try-package.sh: build $runner first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
source "$source_dir/scripts/debian-sources.sh"
sources=$(debian_suite_sources_file "$suite")
mode=unshare
[ "$(id -u)" -eq 0 ] && mode=root
cp "$package" "$work/"
mmdebstrap --variant=apt --mode="$mode" --format=directory --quiet \
    --customize-hook="copy-in $work/$(basename "$package") /tmp" \
    --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
        --no-install-recommends /tmp/$(basename "$package")" \
    "$suite" "$root" "$sources"
rm -f "$sources"
echo "Installed $(basename "$package") with apt into a clean $suite root:" \
    "$(chroot "$root" dpkg-query -W -f='${Package} ${Version}' "$(dpkg-deb -f "$package" Package)")"

# The program runs inside the root, in the folder of the clip; the X server's abstract socket
# reaches it there. exec keeps the pid, by which the runner finds the window.
mkdir "$work/clip"
cd "$work/clip"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 -c:v mpeg4 -q:v 3 test.AVI
cat >"$work/installed-clipview" <<EOF
#!/bin/sh
exec unshare --mount --propagation private sh -c \
    'mount --bind "$work/clip" "$root/mnt" && exec chroot "$root" sh -c "cd /mnt && exec /usr/bin/clipview"'
EOF
chmod +x "$work/installed-clipview"
status=0
"$runner" "$work/installed-clipview" "$build/package-screenshots-$suite" >trace.txt 2>run.log \
    || status=$?
cat run.log >&2
if [ "$status" -ne 0 ] || [ "$(grep -cx '[0-9]*get frame' trace.txt)" -ne 101 ] \
    || ! grep -qx 'Exit status: 0' run.log; then
    echo "The installed clipview did not play 100 frames and exit 0" >&2
    exit 1
fi
echo "Installed $(basename "$package") in $suite: played 100 frames, 101 trace lines, exit status 0"
