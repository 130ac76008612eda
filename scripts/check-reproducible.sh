#!/usr/bin/env bash
# Builds the packages again as another builder would, and checks that they are the same bytes
# as those in build/packages/ (scripts/package.sh first): from a clone of this source's commit
# in another folder, later, with umask 0002, the time zone UTC-14, the French locale, another
# kernel version (setarch --uname-2.6), another python3 first on PATH, and a media prefix of its
# own, built anew by its own scripts/make-media.sh. The armel root is the build environment, as build-dependencies are,
# and is shared; so are the downloaded Debian sources, which make-media.sh checks against the
# archive's index again. The build roots of package.sh are shared the same way.
# Usage: scripts/check-reproducible.sh [FLAVOUR...]   (default: package.sh's for CLIPVIEW_SUITE)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
flavours=("$@")
other=$(mktemp -d /tmp/clipview-reproducible.XXXXXX)
trap 'rm -rf "$other"' EXIT
if ! locale -a | grep -qx 'fr_FR.utf8'; then
    sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -qx 'fr_FR.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >/dev/null
fi
(
    umask 0002
    git clone --quiet "$source_dir" "$other/elsewhere"
    if [ -d "$source_dir/build/media-src" ]; then
        mkdir -p "$other/elsewhere/build"
        cp -r "$source_dir/build/media-src" "$other/elsewhere/build/"
    fi
    export TZ=UTC-14 LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8
    # OpenCV's build information once named the python3 found first on PATH.
    mkdir "$other/bin"
    ln -s /usr/bin/python3 "$other/bin/python3"
    export PATH=$other/bin:$PATH
    unset CLIPVIEW_MEDIA_PREFIX
    CLIPVIEW_ROOTS=$(realpath -m "${CLIPVIEW_ROOTS:-$source_dir/build/roots}") \
    CLIPVIEW_SYSROOT=$(realpath -m "${CLIPVIEW_SYSROOT:-$source_dir/build/sysroot-armel}") \
        setarch "$(uname -m)" --uname-2.6 "$other/elsewhere/scripts/package.sh" "${flavours[@]}"
) >"$other/built"
status=0
while read -r again; do
    first=$source_dir/build/packages/$(basename "$again")
    if cmp -s "$first" "$again"; then
        echo "same bytes: $(sha256sum "$first" | cut -c1-16)…  $(basename "$first")"
    else
        echo "DIFFERENT:  $(basename "$first") (build/packages) and $again" >&2
        status=1
    fi
done <"$other/built"
exit $status
