#!/usr/bin/env bash
# Runs one of the README's commands as root on a fresh Debian machine: a root that holds nothing
# but apt (mmdebstrap --variant=apt), a clean copy of this repository's HEAD in /root/clipview,
# /proc, /sys, /dev, /dev/pts, /dev/shm and /tmp mounted. The root is thrown away afterwards.
# Usage: scripts/fresh-root.sh SUITE COMMAND [ARGUMENT...]   (SUITE: bookworm or trixie)
#   e.g. scripts/fresh-root.sh trixie scripts/test.sh --qt6
# The base root is cached as build/fresh-root/SUITE.tar (remade when the sources change or it is
# a day old); every run unpacks it anew. Screenshots the command saves (scripts/run.sh or
# scripts/board.sh: clipview-screenshots in the copy) are copied into ./clipview-screenshots
# of the folder this script was started in before the root goes. The exit status is the
# command's.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
    echo "usage: scripts/fresh-root.sh SUITE COMMAND [ARGUMENT...]" >&2
    exit 2
fi
suite=$1
shift
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: needs root (chroot and mounts)" >&2; exit 2; }
command -v mmdebstrap >/dev/null || "$source_dir/scripts/setup.sh" cross

cache="$source_dir/build/fresh-root"
mkdir -p "$cache"

# This machine's own archive and keyring, with the suite asked for. Another suite than the
# machine's own gets its main suite only: its security archive is not needed for a test run.
sources="$cache/$suite.sources"
machine_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ "$suite" = "$machine_suite" ]; then
    cat /etc/apt/sources.list.d/*.sources >"$sources.new"
else
    awk -v RS= -v ORS='\n\n' -v suite="$suite" '!/security/ {
        sub(/Suites:[^\n]*/, "Suites: " suite); print }' /etc/apt/sources.list.d/*.sources \
        >"$sources.new"
fi

base="$cache/$suite.tar"
if [ -s "$base" ] && cmp -s "$sources.new" "$sources" \
    && [ -n "$(find "$base" -mmin -1440)" ]; then
    echo "fresh-root: base root $base (cached)" >&2
else
    mv "$sources.new" "$sources"
    echo "fresh-root: making the base root of $suite" >&2
    rm -f "$base"
    mmdebstrap --quiet --variant=apt --mode=root --format=tar "$suite" "$base.part" "$sources"
    mv "$base.part" "$base"
fi
rm -f "$sources.new"

root=$(mktemp -d "$cache/$suite.run.XXXXXX")
cleanup() {
    # The mounts live in the command's own namespace and end with it; never remove a root that
    # still has anything mounted in it.
    if findmnt -rn -o TARGET | grep -q "^$root"; then
        echo "fresh-root: $root still has mounts; left in place" >&2
    else
        rm -rf "$root"
    fi
}
trap cleanup EXIT

tar -xf "$base" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/root/clipview"
git -C "$source_dir" archive --format=tar HEAD | tar -xf - -C "$root/root/clipview"
echo "fresh-root: $suite root $(du -sh "$root" | cut -f1), HEAD $(git -C "$source_dir" \
    rev-parse --short HEAD), running: $*" >&2

started=$(date +%s)
status=0
# A private mount and PID namespace: the mounts and every process left running (an X server,
# an emulator) end with the command, however it ends.
unshare --mount --pid --fork --propagation private bash -c '
    set -e
    root=$1
    shift
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/clipview && exec \"\$@\"" fresh-root "$@" </dev/null
' fresh-root "$root" "$@" || status=$?
echo "fresh-root: $suite: '$*' exited $status after $(($(date +%s) - started)) s" >&2
shots="$root/root/clipview/clipview-screenshots"
if [ -d "$shots" ]; then
    if mkdir -p clipview-screenshots && cp -r "$shots/." clipview-screenshots/; then
        echo "fresh-root: the screenshots in the root's /root/clipview/clipview-screenshots" \
            "are copied to $PWD/clipview-screenshots" >&2
    else
        echo "fresh-root: could not copy the screenshots to $PWD/clipview-screenshots" >&2
    fi
fi
exit $status
