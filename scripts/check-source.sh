#!/usr/bin/env bash
# Builds clipview as Debian's build daemons do, for each suite: the source package (.dsc) of
# this tree, then in a fresh buildd root of that suite the binary packages from the .dsc alone,
# with nothing but "apt-get build-dep" of it, as an unprivileged user (the build's own tests
# included); that suite's lintian on the source and binary packages; and autopkgtest of the
# packages in another fresh root (the null runner: the root is the testbed).
# Usage: scripts/check-source.sh [SUITE...]   (default: bookworm trixie)
#        scripts/check-source.sh --lean [DEB]   autopkgtest of the lean armel package alone
#                       (default: build/packages/clipview-lean_*+deb12_armel.deb, from
#                       scripts/package.sh), in a fresh Debian 12 armel root under qemu-arm
#        scripts/check-source.sh --lean-source [DEB]   the lean flavour's own source package
#                       (scripts/lean-source.sh) built as a build daemon cross-builds it: a fresh
#                       Debian 12 root with armel added and crossbuild-essential-armel,
#                       apt-get -a armel -P cross,nocheck build-dep of the .dsc alone,
#                       dpkg-buildpackage -a armel -P cross,nocheck as an unprivileged user;
#                       lintian of the source and the binaries; then each package beside the
#                       one scripts/package.sh armel-lean made (DEB, default: build/packages/
#                       clipview-lean_*+deb12_armel.deb and its -dbgsym), file by file
#   CLIPVIEW_JOBS  parallel jobs of the build (default: every core)
# Everything lands in build/source/SUITE/: the source package, the .debs, .changes, .buildinfo
# and a log per step. The roots are thrown away afterwards.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
lean=""
lean_source=""
if [ "${1:-}" = --lean-source ]; then
    lean_source=${2:-$(ls "$source_dir"/build/packages/clipview-lean_*+deb12_armel.deb 2>/dev/null || true)}
    set --
fi
if [ "${1:-}" = --lean ]; then
    lean=${2:-$(ls "$source_dir"/build/packages/clipview-lean_*+deb12_armel.deb 2>/dev/null)}
    [ -f "$lean" ] || { echo "check-source.sh: no lean package (scripts/package.sh armel-lean)" >&2; exit 2; }
    set --
fi
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(bookworm trixie)
jobs=${CLIPVIEW_JOBS:-$(nproc)}
[ "$(id -u)" -eq 0 ] || { echo "check-source.sh: needs root (mmdebstrap, chroot)" >&2; exit 2; }
source "$source_dir/scripts/debian-suite.sh"
source "$source_dir/scripts/debian-sources.sh"
"$source_dir/scripts/setup.sh" package >&2

roots=()
cleanup() {
    local root
    for root in "${roots[@]}"; do
        if findmnt -rn -o TARGET | grep -q "^$root"; then
            echo "check-source.sh: $root still has mounts; left in place" >&2
        else
            rm -rf "$root"
        fi
    done
}
trap cleanup EXIT

# A fresh root of the suite: fresh_root SUITE VARIANT [PACKAGES [ARCHITECTURE]] makes it in
# the folder $root (not in a subshell, so that cleanup knows it).
fresh_root() {
    local sources
    root=$(mktemp -d "$source_dir/build/source/root.XXXXXX")
    roots+=("$root")
    sources=$(debian_suite_sources_file "$1")
    # Run inside a step's ||, where errexit does not reach: a root that could not be made
    # ends the step here.
    mmdebstrap --quiet --variant="$2" --mode=root --format=directory ${3:+--include="$3"} \
        ${4:+--architectures="$4"} \
        "$1" "$root" "$sources" >&2 \
        || { rm -f "$sources"; echo "check-source.sh: the $1 $2 root could not be made" >&2; return 1; }
    rm -f "$sources"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# Runs a shell command in the root, with /proc, /dev and a private /tmp, in namespaces of its
# own that end with it. The suite's folder is the root's /build.
in_root() {
    local root=$1 folder=$2
    shift 2
    unshare --mount --pid --fork --propagation private sh -ec '
        mkdir -p "$1/build"
        mount --bind "$2" "$1/build"
        mount -t proc proc "$1/proc"
        mount --bind /dev "$1/dev"
        mount --bind /dev/pts "$1/dev/pts"
        mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm"
        mount -t tmpfs -o mode=1777 tmpfs "$1/tmp"
        root=$1
        shift 2
        exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            sh -ec "cd /build && $*" </dev/null' sh "$root" "$folder" "$@"
}

# Runs one step with its log in the suite's folder, and says how long it took.
step() {
    local name=$1 started status=0
    shift
    echo "== $suite: $name" >&2
    started=$(date +%s)
    "$@" >"$out/$name.log" 2>&1 || status=$?
    echo "   $(($(date +%s) - started)) s" >&2
    if [ $status -ne 0 ]; then
        tail -n 40 "$out/$name.log" >&2
        echo "check-source.sh: $suite: $name failed; the whole log is $out/$name.log" >&2
        exit 1
    fi
}

source_package() {
    export_suite_source "$source_dir" "$out/tree/clipview" "$suite"
    (cd "$out/tree/clipview" && dpkg-buildpackage -S -us -uc -d)
    mv "$out"/tree/clipview_* "$out/"
    rm -rf "$out/tree"
}

binary_build() {
    fresh_root "$suite" buildd || return 1
    in_root "$root" "$out" "
        apt-get update -q
        apt-get build-dep -y --no-install-recommends ./$dsc
        useradd --create-home builder
        mkdir /tmp/build && cp $dsc ${dsc%.dsc}.tar.* /tmp/build && chown -R builder /tmp/build
        su builder -c 'cd /tmp/build && dpkg-source -x $dsc clipview \
            && cd clipview && DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc -b'
        cp /tmp/build/*.deb /tmp/build/*.changes /tmp/build/*.buildinfo /build/
        apt-get install -y --no-install-recommends lintian
        lintian --version
        lintian --pedantic --display-info --display-experimental --show-overrides $dsc \
            || [ \$? -eq 2 ]
        ! lintian --pedantic --display-info --display-experimental $dsc | grep -E '^[EWIPX]: '
        echo \"$dsc: no lintian tag (E, W, I, P or X) that is not overridden\"
        /tmp/build/clipview/scripts/check-packages.sh /build/*.deb"
}

autopkgtest_run() {
    fresh_root "$suite" apt autopkgtest,dpkg-dev || return 1
    in_root "$root" "$out" "
        apt-get update -q
        mkdir /tmp/src && dpkg-source -x $dsc /tmp/src/clipview
        autopkgtest --output-dir=/tmp/autopkgtest ./*.deb /tmp/src/clipview -- null"
}

# The lean flavour replaces clipview and provides it: its own run, on its own architecture.
lean_autopkgtest_run() {
    fresh_root bookworm apt autopkgtest armel || return 1
    cp "$lean" "$out/"
    export_suite_source "$source_dir" "$out/clipview" bookworm
    in_root "$root" "$out" "
        apt-get update -q
        autopkgtest --output-dir=/tmp/autopkgtest ./$(basename "$lean") ./clipview -- null"
}

lean_source_package() {
    local dsc
    dsc=$("$source_dir/scripts/lean-source.sh")
    cp "$dsc" "$(dirname "$dsc")"/clipview-lean_*.tar.* "$out/"
}

# As a build daemon builds it, in /build/work rather than the root's /tmp (in memory), since
# the media stack's and Qt's build folders are large.
lean_source_build() {
    fresh_root bookworm buildd crossbuild-essential-armel "$(dpkg --print-architecture),armel" \
        || return 1
    in_root "$root" "$out" "
        apt-get update -q
        echo \"== build-dep \$(date -u +%T)\"
        apt-get build-dep -y --no-install-recommends -a armel -P cross,nocheck ./$dsc
        echo \"== dpkg-buildpackage \$(date -u +%T)\"
        useradd --create-home builder
        mkdir work && cp $dsc ${dsc%_*}_*.tar.* work/ && chown -R builder work
        su builder -c 'cd work && dpkg-source -x $dsc clipview-lean \
            && cd clipview-lean && DEB_BUILD_OPTIONS=\"nocheck parallel=$jobs\" \
            dpkg-buildpackage -us -uc -b -aarmel -Pcross,nocheck'
        cp work/*.deb work/*.changes work/*.buildinfo ./
        rm -rf work
        echo \"== lintian \$(date -u +%T)\"
        apt-get install -y --no-install-recommends lintian
        lintian --version
        lintian --pedantic --display-info --display-experimental --show-overrides \
            $dsc ./*.deb >lintian.log || [ \$? -eq 2 ]
        cat lintian.log
        ! grep -E '^[EW]: ' lintian.log
        echo \"$dsc and its binaries: no lintian error or warning that is not overridden\"
        echo \"== done \$(date -u +%T)\""
}

# Each package beside the one scripts/package.sh made (diffoscope's report beside it where
# diffoscope is installed). The two come from source packages of other names and versions, so
# their control files may differ in those fields alone (Source, Version, the Provides and
# Depends that name the version, Installed-Size), and the lean source's package carries its own
# changelog.Debian.gz besides; every other file must be the same bytes, the program and its
# debug symbols included.
lean_compare() {
    local built name reference status=0 expected='^(Source|Version|Provides|Depends|Installed-Size):'
    for built in "$out"/clipview-lean_*_armel.deb "$out"/clipview-lean-dbgsym_*_armel.deb; do
        name=$(basename "$built")
        reference=$(ls "$(dirname "$lean_source")/${name%%_*}"_*+deb12_armel.deb)
        echo "== $name beside $reference"
        cmp "$built" "$reference" && { echo "the same bytes"; continue; }
        if command -v diffoscope >/dev/null; then
            diffoscope --text "$out/$name.diffoscope" "$reference" "$built" || true
        fi
        rm -rf "$out/compare"
        mkdir -p "$out/compare"
        dpkg-deb -x "$built" "$out/compare/source-package"
        dpkg-deb -x "$reference" "$out/compare/package-sh"
        rm -f "$out"/compare/source-package/usr/share/doc/clipview-lean/changelog.Debian.gz
        diff -r --no-dereference "$out/compare/package-sh" "$out/compare/source-package" || status=1
        diff <(dpkg-deb -f "$reference" | grep -Ev "$expected") \
            <(dpkg-deb -f "$built" | grep -Ev "$expected") || status=1
        diff -u <(dpkg-deb -f "$reference" | grep -E "$expected") \
            <(dpkg-deb -f "$built" | grep -E "$expected") || true
        [ $status -ne 0 ] || echo "the same files; the control files differ in the fields above alone"
    done
    rm -rf "$out/compare"
    return $status
}

mkdir -p "$source_dir/build/source"
if [ -n "$lean_source" ]; then
    suite=bookworm
    out=$source_dir/build/source/bookworm-lean-source
    rm -rf "$out"
    mkdir -p "$out"
    started=$(date +%s)
    step source lean_source_package
    dsc=$(cd "$out" && ls clipview-lean_*.dsc)
    step build lean_source_build
    echo "$dsc built in a fresh root in $(($(date +%s) - started)) s" >&2
    [ -f "$lean_source" ] || { echo "check-source.sh: no package to compare with (scripts/package.sh armel-lean)" >&2; exit 1; }
    step compare lean_compare
    exit 0
fi
if [ -n "$lean" ]; then
    suite=bookworm
    out=$source_dir/build/source/bookworm-lean
    rm -rf "$out"
    mkdir -p "$out"
    step autopkgtest lean_autopkgtest_run
    exit 0
fi
for suite in "${suites[@]}"; do
    out=$source_dir/build/source/$suite
    rm -rf "$out"
    mkdir -p "$out"
    started=$(date +%s)
    step source source_package
    dsc=$(cd "$out" && ls clipview_*.dsc)
    step build binary_build
    step autopkgtest autopkgtest_run
    echo "$suite: $dsc built in a fresh root and tested in $(($(date +%s) - started)) s:" \
        "$(cd "$out" && ls ./*.deb | tr '\n' ' ')" >&2
done
