#!/usr/bin/env bash
# Builds the packages again from a clone of this source's commit in another folder, later, and
# checks that they are the same bytes as those in build/packages/ (scripts/package.sh first).
# The build roots, the armel root and the media prefix are inputs, shared by both builds.
# Usage: scripts/check-reproducible.sh [FLAVOUR...]   (default: package.sh's for CLIPVIEW_SUITE)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
flavours=("$@")
other=$(mktemp -d /tmp/clipview-reproducible.XXXXXX)
trap 'rm -rf "$other"' EXIT
git clone --quiet "$source_dir" "$other/elsewhere"
CLIPVIEW_ROOTS=$(realpath -m "${CLIPVIEW_ROOTS:-$source_dir/build/roots}") \
CLIPVIEW_SYSROOT=$(realpath -m "${CLIPVIEW_SYSROOT:-$source_dir/build/sysroot-armel}") \
CLIPVIEW_MEDIA_PREFIX=$(realpath -m "${CLIPVIEW_MEDIA_PREFIX:-$source_dir/build/media-armel}") \
    "$other/elsewhere/scripts/package.sh" "${flavours[@]}" >"$other/built"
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
