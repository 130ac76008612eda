#!/usr/bin/env bash
# Builds the static FFmpeg and OpenCV (media) or Qt (qt) of clipview-lean inside the build of
# its source package (debian/rules, scripts/lean-source.sh): the steps of scripts/make-media.sh
# or scripts/make-qt.sh themselves, the same configure lines, patches and notices, except that
#  - the sources are the package's components, which dpkg-source unpacked beside this tree
#    (ffmpeg and ffmpeg-debian, ...): their files were checked against the archive's index when
#    the source package was made, and the Sources stanzas of that index are debian/components/;
#  - the armel root is the build root's own packages (apt-get -a armel build-dep), seen through
#    ROOT, a folder whose usr, lib, etc and var are links to the build root's;
#  - the font is the build root's fonts-dejavu-core, the version Build-Depends names.
# Usage: scripts/lean-build.sh media|qt PREFIX ROOT
#   CLIPVIEW_MEDIA_JOBS, CLIPVIEW_QT_JOBS   parallel jobs (as the scripts take them)
set -euo pipefail
what=$1
tree=$(cd "$(dirname "$0")/.." && pwd)
source "$tree/scripts/lean-steps.sh"
case $what in
media) script=$tree/scripts/make-media.sh ;;
qt) script=$tree/scripts/make-qt.sh ;;
*) echo "lean-build.sh: media or qt, not '$what'" >&2; exit 2 ;;
esac
prefix=$(realpath -m "$2")
root=$(realpath -m "$3")

# The scripts run outside any package build: the flags, jobs and dates that dpkg-buildpackage
# and make hand down would otherwise reach CMake, make and dpkg-buildflags.
for variable in $(compgen -e); do
    case $variable in
    DEB_* | DH_* | DPKG_* | CFLAGS | CXXFLAGS | CPPFLAGS | LDFLAGS | FFLAGS | FCFLAGS | \
        OBJCFLAGS | OBJCXXFLAGS | ASFLAGS | MAKEFLAGS | MFLAGS | MAKELEVEL | SOURCE_DATE_EPOCH)
        unset "$variable"
        ;;
    esac
done

mkdir -p "$root"
for folder in usr lib etc var; do
    ln -sfn "/$folder" "$root/$folder"
done
echo "the build root's own packages" >"$root/.complete"

parts=$(mktemp -d)
trap 'rm -rf "$parts"' EXIT
script_part "$script" definitions "$parts/definitions"
script_part "$script" steps "$parts/steps"
export CLIPVIEW_SYSROOT=$root
source "$parts/definitions" "$prefix"
downloads=$prefix.downloads
apt_dir=$prefix.apt
mkdir -p "$apt_dir"

# The archive is not at hand: what it said is in debian/components.
write_sources() { :; }
source_stanza() { cat "$tree/debian/components/$1"; }
private_apt() {
    case "$1 $2" in
    "apt-get update") ;;
    "apt-cache show") dpkg-query -s "$3" ;;
    *) echo "lean-build.sh: no archive here for '$*'" >&2 && return 1 ;;
    esac
}
fetch_source() { declare -g "${1}_dsc=$1"; }
fetch_qt_source() { qt_dsc=qtbase; }
fetch_font() {
    local file
    for file in /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
        /usr/share/doc/fonts-dejavu-core/copyright; do
        install -D -m 644 "$file" "$work/font$file"
    done
}
# dpkg-deb -f FONT.deb Source: the installed package's field.
dpkg-deb() {
    [ "$1 ${3:-}" = "-f Source" ] || { command dpkg-deb "$@"; return; }
    dpkg-query -W -f='${Source}\n' fonts-dejavu-core
}
# dpkg-source -x COMPONENT FOLDER: the component as dpkg-source -x of Debian's own source package
# leaves it: its debian tarball as debian/, its other components (OpenCV's contrib) beside, and
# the patches of debian/patches/series applied in order.
dpkg-source() {
    [ "$1" = -x ] || { command dpkg-source "$@"; return; }
    local component=$2 folder=$3 part name options
    cp -a "$tree/$component" "$folder"
    for part in "$tree/$component"-*/; do
        part=${part%/}
        name=${part##*/$component-}
        [ "$name" = debian ] || cp -a "$part" "$folder/$name"
    done
    cp -a "$tree/$component-debian" "$folder/debian"
    [ -f "$folder/debian/patches/series" ] || return 0
    while read -r name options; do
        case $name in '' | '#'*) continue ;; esac
        echo "applying $name"
        patch -d "$folder" -s -t -F 0 -N -E ${options:--p1} <"$folder/debian/patches/$name"
    done <"$folder/debian/patches/series"
}
# This tree is no git repository: there is no commit for OpenCV's build information to name.
git() {
    [ "$*" = "-C $tree rev-parse --short HEAD" ] || { command git "$@"; return; }
    echo "(no commit: built from a source package)"
}

source "$parts/steps" "$prefix"
