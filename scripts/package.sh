#!/usr/bin/env bash
# Builds clipview's Debian packages as Debian builds its own (debian/, debhelper,
# dpkg-buildpackage) into build/packages/ and prints their paths.
# Usage: scripts/package.sh [FLAVOUR...]   (default: every one for the suite)
#   FLAVOUR: native (this machine's architecture);
#            armhf, arm64, armel (Debian's shared OpenCV and FFmpeg), each cross-built as Debian
#            cross-builds: in a build root of the suite with the port added
#            (build/roots/SUITE-cross-PORT), apt-get -a PORT build-dep of debian/control,
#            dpkg-buildpackage -a PORT -P cross,nocheck, Depends from the root's dpkg-shlibdeps.
#            armel is Debian 12 only: Debian 13's armel is not complete in the archive;
#            armel-lean (FFmpeg, OpenCV and Qt built in, from scripts/make-media.sh and
#            scripts/make-qt.sh, against the armel root of scripts/make-sysroot.sh), Debian 12 only
#   CLIPVIEW_SUITE=bookworm|trixie  the Debian release the packages are for; the native package
#                                   is built in a build root of that release
#                                   (build/roots/SUITE-build); without it, Debian 12, with the
#                                   native and lean packages built on this machine
#   CLIPVIEW_ROOTS         the folder of the build roots (default: build/roots)
#   CLIPVIEW_SYSROOT       the armel root of the lean build (default: build/sysroot-armel)
#   CLIPVIEW_MEDIA_PREFIX  the lean build's media prefix (default: build/media-armel)
#   CLIPVIEW_QT_PREFIX     the lean build's static Qt (default: the one scripts/make-qt.sh
#                          makes or finds in its cache)
# Each package's version is the changelog's with the suite appended (1.0+deb12, 1.0+deb13);
# its timestamps are the changelog entry's date, so the same source gives the same bytes.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
suite=${CLIPVIEW_SUITE:-}
out=$source_dir/build/packages
roots=$(realpath -m "${CLIPVIEW_ROOTS:-$source_dir/build/roots}")

case "${suite:-bookworm}" in
bookworm) number=12 ;;
trixie) number=13 ;;
*) echo "package.sh: CLIPVIEW_SUITE must be bookworm or trixie" >&2; exit 2 ;;
esac
flavours=("$@")
if [ ${#flavours[@]} -eq 0 ]; then
    flavours=(native armhf arm64)
    [ -n "$suite" ] || flavours+=(armel armel-lean)
fi
groups=(package)
for flavour in "${flavours[@]}"; do
    case "$flavour" in
    native) ;;
    armhf | arm64) groups+=(cross) ;;
    armel)
        groups+=(cross)
        if [ "${suite:-bookworm}" != bookworm ]; then
            echo "package.sh: armel is built for Debian 12 only (Debian 13's armel is not" \
                "complete in the archive)" >&2
            exit 2
        fi
        ;;
    armel-lean)
        groups+=(cross media)
        if [ -n "$suite" ] && [ "$suite" != bookworm ]; then
            echo "package.sh: armel-lean is built for Debian 12 only" >&2
            exit 2
        fi
        ;;
    *)
        echo "package.sh: unknown flavour '$flavour' (native, armhf, arm64, armel, armel-lean)" >&2
        exit 2
        ;;
    esac
done
# Standard output is the packages' paths alone: everything else goes to standard error.
"$source_dir/scripts/setup.sh" "${groups[@]}" >&2

sysroot=$(realpath -m "${CLIPVIEW_SYSROOT:-$source_dir/build/sysroot-armel}")
media=$(realpath -m "${CLIPVIEW_MEDIA_PREFIX:-$source_dir/build/media-armel}")
if [[ " ${flavours[*]} " == *" armel-lean "* ]]; then
    "$source_dir/scripts/make-sysroot.sh" "$sysroot" >&2
    CLIPVIEW_SYSROOT=$sysroot "$source_dir/scripts/make-media.sh" "$media" >&2
    for file in versions share/clipview-media/{copyright,configure,built-using,SOURCES}; do
        [ -s "$media/$file" ] || { echo "package.sh: $media has no $file" >&2; exit 1; }
    done
fi
qt=
if [[ " ${flavours[*]} " == *" armel-lean "* ]]; then
    qt=${CLIPVIEW_QT_PREFIX:-$(CLIPVIEW_SYSROOT=$sysroot "$source_dir/scripts/make-qt.sh" | tail -n 1)}
    for file in versions lib/fonts/DejaVuSans.ttf share/clipview-qt/{copyright,configure,built-using,SOURCES}; do
        [ -s "$qt/$file" ] || { echo "package.sh: $qt has no $file" >&2; exit 1; }
    done
fi

source "$source_dir/scripts/debian-suite.sh"
export_source() {
    export_suite_source "$source_dir" "$1" "${suite:-bookworm}"
}

# A build root of the suite with clipview's build dependencies, made once per package list.
build_root() {
    local root=$roots/$suite-build sources mode=unshare
    local packages=build-essential,debhelper,cmake,pkgconf,qtbase5-dev,libopencv-dev,libavformat-dev,libavutil-dev,libswscale-dev,ffmpeg
    if [ ! -f "$root/.complete" ] || [ "$(cat "$root/.complete")" != "$packages" ]; then
        rm -rf "$root"
        mkdir -p "$(dirname "$root")"
        source "$source_dir/scripts/debian-sources.sh"
        sources=$(debian_suite_sources_file "$suite")
        [ "$(id -u)" -eq 0 ] && mode=root
        # Called in a command substitution, where errexit does not reach: a root that could not
        # be made is never marked complete.
        mmdebstrap --variant=apt --mode="$mode" --format=directory --include="$packages" \
            "$suite" "$root" "$sources" >&2 \
            || {
                rm -f "$sources"
                rm -rf "$root"
                echo "package.sh: the $suite build root could not be made" >&2
                return 1
            }
        rm -f "$sources"
        mkdir -p "$root/build"
        echo "$packages" >"$root/.complete"
    fi
    echo "$root"
}

# A cross build root of the suite: the build machine's architecture with PORT added
# (mmdebstrap --architectures), crossbuild-essential-PORT, and what apt-get -a PORT build-dep
# finds debian/control asks for with the cross and nocheck profiles; remade when either changes.
cross_root() {
    local port=$1 target_suite=${suite:-bookworm} sources mode=unshare
    local root=$roots/$target_suite-cross-$port
    local key
    key="$port $(sha256sum <"$source_dir/debian/control" | cut -d' ' -f1)"
    if [ ! -f "$root/.complete" ] || [ "$(cat "$root/.complete")" != "$key" ]; then
        rm -rf "$root"
        mkdir -p "$(dirname "$root")"
        source "$source_dir/scripts/debian-sources.sh"
        sources=$(debian_suite_sources_file "$target_suite")
        [ "$(id -u)" -eq 0 ] && mode=root
        mmdebstrap --variant=apt --mode="$mode" --format=directory \
            --architectures="$(dpkg --print-architecture),$port" \
            --include="build-essential,crossbuild-essential-$port,debhelper" \
            --customize-hook='mkdir -p "$1/build/control/debian"' \
            --customize-hook="upload '$source_dir/debian/control' /build/control/debian/control" \
            --customize-hook="chroot \"\$1\" sh -ec 'cd /build/control && apt-get -y -a $port \
                -P cross,nocheck build-dep ./ && apt-get clean'" \
            --customize-hook='rm -rf "$1/build/control"' \
            "$target_suite" "$root" "$sources" >&2 \
            || {
                rm -f "$sources"
                rm -rf "$root"
                echo "package.sh: the $target_suite $port build root could not be made" >&2
                return 1
            }
        rm -f "$sources"
        echo "$key" >"$root/.complete"
    fi
    echo "$root"
}

mkdir -p "$out"
work=$source_dir/build/package-work
built=()
for flavour in "${flavours[@]}"; do
    name=${suite:-bookworm}-$flavour
    tree=$work/$name/clipview
    export_source "$tree"
    rm -f "$work/$name"/*.deb "$work/$name"/*.changes "$work/$name"/*.buildinfo
    options=(-us -uc -b)
    # The tests need the target's emulator; the project's CI runs them (scripts/test.sh --armel).
    [ "$flavour" = native ] || export DEB_BUILD_OPTIONS=nocheck
    root=""
    case "$flavour" in
    native) [ -z "$suite" ] || root=$(build_root) ;;
    armel-lean) options+=(-aarmel -d -Ppkg.clipview.lean) ;;
    *)
        options+=("-a$flavour" -Pcross,nocheck)
        root=$(cross_root "$flavour")
        ;;
    esac
    # The lean flavour's .changes and .buildinfo, apart from those of the same architecture's.
    if [[ "$flavour" == *-lean ]]; then
        version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
        options+=("--changes-file=../clipview_${version}_$flavour.changes"
            "--buildinfo-file=../clipview_${version}_$flavour.buildinfo")
    fi
    echo "== $name: dpkg-buildpackage ${options[*]}${root:+ in $root}" >&2
    log=$work/$name/build.log
    status=0
    if [ -n "$root" ]; then
        # The tree is seen inside the root at /build, through a mount of our own.
        unshare --mount --pid --fork --map-root-user --propagation private sh -ec '
            mount --bind "$1" "$2/build"
            mount -t proc proc "$2/proc"
            chroot "$2" sh -ec "cd /build/clipview && dpkg-buildpackage $3"' sh \
            "$work/$name" "$root" "${options[*]}" >"$log" 2>&1 || status=$?
    else
        (cd "$tree" && CLIPVIEW_SYSROOT=$sysroot CLIPVIEW_MEDIA_PREFIX=$media \
            CLIPVIEW_QT_PREFIX=$qt dpkg-buildpackage "${options[@]}") >"$log" 2>&1 || status=$?
    fi
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "package.sh: $name failed; the whole log is $log" >&2
        exit 1
    fi
    for deb in "$work/$name"/*.deb; do
        cp "$deb" "$out/"
        built+=("$out/$(basename "$deb")")
    done
done
printf '%s\n' "${built[@]}"
