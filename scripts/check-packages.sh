#!/usr/bin/env bash
# Checks Debian packages with lintian as Debian's archive would, pedantic and experimental tags
# included: any tag that is not overridden (debian/*.lintian-overrides, each with its reason)
# fails. Each package is checked with its -dbgsym package beside it, and its tag counts printed,
# overridden ones apart.
# Usage: scripts/check-packages.sh [PACKAGE.deb...]   (default: build/packages/*.deb)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=("$source_dir"/build/packages/*.deb)
failed=0
for package in "${packages[@]}"; do
    name=$(dpkg-deb -f "$package" Package)
    [[ "$name" != *-dbgsym ]] || continue
    group=("$package")
    debug=$(dirname "$package")/${name}-dbgsym_${package##*/"$name"_}
    [ -e "$debug" ] && group+=("$debug")
    # Shown overrides make lintian's status 2: past that, the tags themselves decide.
    status=0
    tags=$(lintian --pedantic --display-info --display-experimental --show-overrides \
        "${group[@]}" 2>/dev/null) || status=$?
    if [ "$status" -gt 2 ] || { [ "$status" -ne 0 ] && ! grep -q '^O: ' <<<"$tags"; } \
        || grep -qE '^[EWIPX]: ' <<<"$tags"; then
        failed=1
    fi
    for file in "${group[@]}"; do
        this=$(dpkg-deb -f "$file" Package)
        count() { grep -c "^$1: $this[: ]" <<<"$tags" || true; }
        printf '%-46s E %s  W %s  I %s  P %s  X %s  overridden %s\n' "$(basename "$file")" \
            "$(count E)" "$(count W)" "$(count I)" "$(count P)" "$(count X)" "$(count O)"
    done
    grep -E '^[EWIPX]: ' <<<"$tags" || true
done
[ "$failed" -eq 0 ] || { echo "check-packages.sh: lintian found tags that are not overridden" >&2; exit 1; }
