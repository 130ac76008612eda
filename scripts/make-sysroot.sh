#!/usr/bin/env bash
# Makes a Debian armel root holding what clipview builds against, for cross-compiling, with
# its package database, against which the Debian package's dependencies are computed.
# Usage: scripts/make-sysroot.sh [FOLDER]   (default: build/sysroot-armel)
#   CLIPVIEW_SUITE   the Debian suite of the root: bookworm (12, the default) or trixie (13),
#                    whose root goes with trixie's own cross compiler (GCC 14)
# The packages come from the archive this machine's apt is set up with, of that one suite.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# A link resolved: a root kept outside the tree (CI's cache) is made where it lives.
target=$(realpath -m "${1:-$source_dir/build/sysroot-armel}")
suite=${CLIPVIEW_SUITE:-bookworm}
case "$suite" in
bookworm) libstdcxx=libstdc++-12-dev ;;
trixie) libstdcxx=libstdc++-14-dev ;;
*) echo "make-sysroot.sh: unknown suite '$suite' (known: bookworm, trixie)" >&2; exit 2 ;;
esac

"$source_dir/scripts/setup.sh" cross

# clipview reads FFmpeg's headers itself, besides OpenCV's and Qt's.
packages=libc6-dev,$libstdcxx,qtbase5-dev,libopencv-dev,libavformat-dev,libavutil-dev,libswscale-dev,dpkg-dev
# What the root was made for (the Debian 12 root's mark names its packages alone).
stamp=$packages
[ "$suite" = bookworm ] || stamp="$suite:$packages"
# A root made for another package list (or only unpacked, with no package database) is made anew.
if [ -f "$target/.complete" ] && [ -s "$target/var/lib/dpkg/status" ] \
    && [ "$(cat "$target/.complete")" = "$stamp" ]; then
    echo "Sysroot already in place: $target"
    exit 0
fi

source "$source_dir/scripts/debian-sources.sh"
sources=$(debian_sources_file "$suite")
trap 'rm -f "$sources"' EXIT

# Every file the root needs must be there first: the archive may lag behind its own index for
# armel, and a root is never made from another suite's packages.
missing=$(missing_debs "$sources" armel ${packages//,/ })
if [ -n "$missing" ]; then
    echo "make-sysroot.sh: the archive serves no file for these $suite armel packages:" >&2
    echo "$missing" | sed 's/^/  /' >&2
    echo "make-sysroot.sh: no $suite armel root can be made from it now" >&2
    exit 1
fi
# Only now, so that a root that cannot be made anew is not lost first.
rm -rf "$target"
mkdir -p "$(dirname "$target")"

# As root mmdebstrap can write the root directly; anyone else needs user namespaces. The
# packages' own scripts run on the emulated core (binfmt_misc), so this takes some minutes.
mode=unshare
[ "$(id -u)" -eq 0 ] && mode=root
started=$(date +%s)
mmdebstrap --variant=essential --arch=armel --mode="$mode" --format=directory \
    --include="$packages" \
    "$suite" "$target" "$sources"

# update-alternatives links BLAS and LAPACK, which OpenCV needs, through absolute paths that a
# cross linker would look up on the build machine: make them relative.
multiarch="$target/usr/lib/arm-linux-gnueabi"
for library in blas lapack; do
    if [ ! -e "$multiarch/lib$library.so.3" ]; then
        found=$(find "$multiarch" -path "*/lib$library.so.3" -print -quit)
        [ -n "$found" ] && ln -sf "${found#"$multiarch"/}" "$multiarch/lib$library.so.3"
    fi
done
echo "$stamp" >"$target/.complete"
echo "Sysroot made in $(($(date +%s) - started)) s"
echo "Sysroot ready: $target ($(du -sh "$target" | cut -f1))"
