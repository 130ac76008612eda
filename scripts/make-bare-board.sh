#!/usr/bin/env bash
# Makes an emulated board whose root holds the lean package's files, the packages its Depends
# name (for a lean package with Qt built in: the C and C++ runtimes alone) and busybox for the
# board's init, and nothing else: no Qt, fontconfig, udev or Debian userland. scripts/board.sh plays on it with CLIPVIEW_BOARD_DIR set to its folder.
# Usage: scripts/make-bare-board.sh [CLIPVIEW_LEAN_DEB]   (default: the newest
#        build/packages/clipview-lean_*_armel.deb)
# CLIPVIEW_BOARD_DIR names the output folder (default build/board-bare). The kernel and device
# tree are those of scripts/make-board.sh's board (CLIPVIEW_KERNEL_DIR, default build/board).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${CLIPVIEW_BOARD_DIR:-$source_dir/build/board-bare}")
kernel_dir=$(realpath -m "${CLIPVIEW_KERNEL_DIR:-$source_dir/build/board}")
package=${1:-$(ls -t "$source_dir"/build/packages/clipview-lean_*_armel.deb 2>/dev/null | head -n 1)}
if [ ! -f "$package" ]; then
    echo "make-bare-board: no lean package; make one with: scripts/package.sh armel-lean" >&2
    exit 1
fi
package=$(realpath "$package")
for part in zImage versatile-pb.dtb; do
    [ -f "$kernel_dir/$part" ] || {
        echo "make-bare-board: no $kernel_dir/$part; make it with scripts/make-board.sh" >&2
        exit 1
    }
done

# The package names alone, without versions and alternatives.
depends=$(dpkg-deb -f "$package" Depends | tr ',' '\n' | sed -e 's/[(|].*//' -e 's/ //g' \
    | grep -v '^$' | paste -sd,)
echo "== make-bare-board: root of busybox and the Depends of $(basename "$package"): $depends"

mkdir -p "$out/tmp"
cp "$kernel_dir/zImage" "$kernel_dir/versatile-pb.dtb" "$out/"
source "$source_dir/scripts/debian-sources.sh"
sources=$(debian_sources_file)
trap 'rm -f "$sources"' EXIT
mode=unshare
[ "$(id -u)" -eq 0 ] && mode=root
rm -f "$out/root.ext4.new"
# The extract variant unpacks the packages and runs none of their scripts: nothing else comes
# in (so its hooks run after the extraction). busybox --install puts in the commands the
# board's init uses.
CLIPVIEW_ROOT_IMAGE=$out/root.ext4.new TMPDIR=$out/tmp mmdebstrap --variant=extract \
    --arch=armel --mode="$mode" --format=null --include="busybox,$depends" \
    --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --extract-hook="dpkg-deb -x '$package' \"\$1\"" \
    --extract-hook='chroot "$1" /usr/bin/busybox --install -s' \
    --extract-hook="upload '$source_dir/board/init' /sbin/clipview-board-init" \
    --extract-hook='chmod 755 "$1/sbin/clipview-board-init"
        mkdir -p "$1/clips" "$1/proc" "$1/sys" "$1/dev" "$1/tmp" "$1/run" "$1/root"' \
    --extract-hook='tree=$CLIPVIEW_ROOT_IMAGE.tree; rm -rf "$tree"
        cp -a --one-file-system "$1" "$tree" || exit 1
        # mmdebstrap'"'"'s own apt files and downloads are no part of the board.
        rm -rf "$tree"/var/cache/apt "$tree"/var/lib/apt "$tree"/etc/apt "$tree"/tmp/*
        megabytes=$(du -sm "$tree" | cut -f1)
        echo "$megabytes" >"$CLIPVIEW_ROOT_IMAGE.files"
        (cd "$tree" && find . -type f | sort) >"$CLIPVIEW_ROOT_IMAGE.list"
        mke2fs -q -t ext4 -L board -d "$tree" "$CLIPVIEW_ROOT_IMAGE" $((megabytes * 5 / 4 + 32))M
        status=$?; rm -rf "$tree"; exit $status' \
    bookworm /dev/null "$sources"
mv "$out/root.ext4.new.files" "$out/root.files"
mv "$out/root.ext4.new.list" "$out/root.list"
mv "$out/root.ext4.new" "$out/root.ext4"
echo "== make-bare-board: $out/root.ext4 ($(cat "$out/root.files") MiB of files, the list in" \
    "$out/root.list)"
