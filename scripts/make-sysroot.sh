#!/usr/bin/env bash
# Makes a Debian 12 armel root holding what clipview builds against, for cross-compiling, with
# its package database, against which the Debian package's dependencies are computed.
# Usage: scripts/make-sysroot.sh [FOLDER]   (default: build/sysroot-armel)
# The packages come from the archive this machine's apt is set up with.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-$source_dir/build/sysroot-armel}

"$source_dir/scripts/setup.sh" cross

# clipview reads FFmpeg's headers itself, besides OpenCV's and Qt's.
packages=libc6-dev,libstdc++-12-dev,qtbase5-dev,libopencv-dev,libavformat-dev,libavutil-dev,dpkg-dev
# A root made for another package list (or only unpacked, with no package database) is made anew.
if [ -f "$target/.complete" ] && [ -s "$target/var/lib/dpkg/status" ] \
    && [ "$(cat "$target/.complete")" = "$packages" ]; then
    echo "Sysroot already in place: $target"
    exit 0
fi
rm -rf "$target"
mkdir -p "$(dirname "$target")"

source "$source_dir/scripts/debian-sources.sh"
sources=$(debian_sources_file)
trap 'rm -f "$sources"' EXIT

# As root mmdebstrap can write the root directly; anyone else needs user namespaces. The
# packages' own scripts run on the emulated core (binfmt_misc), so this takes some minutes.
mode=unshare
[ "$(id -u)" -eq 0 ] && mode=root
started=$(date +%s)
mmdebstrap --variant=essential --arch=armel --mode="$mode" --format=directory \
    --include="$packages" \
    bookworm "$target" "$sources"

# update-alternatives links BLAS and LAPACK, which OpenCV needs, through absolute paths that a
# cross linker would look up on the build machine: make them relative.
multiarch="$target/usr/lib/arm-linux-gnueabi"
for library in blas lapack; do
    if [ ! -e "$multiarch/lib$library.so.3" ]; then
        found=$(find "$multiarch" -path "*/lib$library.so.3" -print -quit)
        [ -n "$found" ] && ln -sf "${found#"$multiarch"/}" "$multiarch/lib$library.so.3"
    fi
done
echo "$packages" >"$target/.complete"
echo "Sysroot made in $(($(date +%s) - started)) s"
echo "Sysroot ready: $target ($(du -sh "$target" | cut -f1))"
