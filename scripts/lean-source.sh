#!/usr/bin/env bash
# Makes the source package of the lean flavour, clipview-lean, from which Debian's own tools
# build the clipview-lean package for Debian 12 armel:
#   apt-get -a armel -P cross,nocheck build-dep ./clipview-lean_VERSION.dsc
#   dpkg-source -x clipview-lean_VERSION.dsc && cd clipview-lean-UPSTREAM
#   dpkg-buildpackage -a armel -P cross,nocheck
# Format 3.0 (quilt): this tree is the orig tarball, and Debian's own files of the sources that
# scripts/make-media.sh and scripts/make-qt.sh build are its components, byte for byte as the
# archive serves them (checked against the SHA-256 sums of its signed index, as those scripts
# check them): orig-ffmpeg, orig-ffmpeg-debian, orig-opencv, orig-opencv-contrib,
# orig-opencv-debian, orig-qtbase and orig-qtbase-debian. Its debian/ is made from this tree's:
# clipview's rules, install lists and overrides as they are, the source and the binary package
# renamed, and debian/lean/rules on top, which builds the media stack and Qt first.
# Usage: scripts/lean-source.sh   (writes build/lean-source/; prints the .dsc's path)
#   CLIPVIEW_MEDIA_SUITE   the Debian release whose FFmpeg and OpenCV are built (as
#                          scripts/make-media.sh takes it; default trixie)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/lean-steps.sh"
source "$source_dir/scripts/debian-suite.sh"
out=$source_dir/build/lean-source
upstream=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
version=$upstream-1+deb12
tree=$out/clipview-lean-$upstream
debian=$tree/debian
parts=$out/parts

"$source_dir/scripts/setup.sh" media package >&2
rm -rf "$out"
mkdir -p "$parts" "$out/components"
export_suite_source "$source_dir" "$tree" bookworm
epoch=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Timestamp)
# The orig tarball as any tree's: sorted, owned by root, dated by the changelog.
tar -C "$out" --sort=name --mtime="@$epoch" --clamp-mtime --owner=0 --group=0 --numeric-owner \
    --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    -cf - "clipview-lean-$upstream" | xz -6 -T1 >"$out/clipview-lean_$upstream.orig.tar.xz"
mv "$debian" "$out/clipview-debian"

# fetch_sources SCRIPT SUITE-SETTING PACKAGE:COMPONENT... fetches Debian's source packages with
# SCRIPT's own definitions (its apt, its index, its checks), keeps each one's Sources stanza
# and lists its files as "COMPONENT FILE" in $out/components/list.
fetch_sources() {
    local script=$1
    shift
    (
        script_part "$script" definitions "$parts/$(basename "$script")"
        source "$parts/$(basename "$script")"
        write_sources
        private_apt apt-get update >"$out/components/update.log" 2>&1 \
            || compgen -G "$apt_dir/state/lists/*_Sources*" >/dev/null \
            || { cat "$out/components/update.log" >&2; exit 1; }
        mkdir -p "$downloads"
        for pair in "$@"; do
            local package=${pair%%:*} component=${pair#*:} stanza sum size name
            stanza=$(source_stanza "$package")
            [ -n "$stanza" ] || { echo "lean-source.sh: no $package in the index" >&2; exit 1; }
            echo "$stanza" >"$out/components/$package"
            if [ "$package" = qtbase-opensource-src ]; then
                qt_stanza=$stanza
                fetch_qt_source "$package" "$(stanza_field Version <<<"$stanza")" >&2
                private_apt apt-cache show fonts-dejavu-core 2>/dev/null | sed -n 's/^Version: //p' \
                    | sort -V | tail -n 1 >"$out/components/font-version"
            else
                fetch_source "$package" "$(stanza_field Version <<<"$stanza")" >&2
            fi
            while read -r sum size name; do
                [ -n "$name" ] || continue
                component=$(component_of "${pair#*:}" "$name")
                [ -z "$component" ] || echo "$component $downloads/$name"
            done < <(stanza_field Checksums-Sha256 <<<"$stanza") >>"$out/components/list"
        done
    )
}
fetch_sources "$source_dir/scripts/make-media.sh" ffmpeg:ffmpeg opencv:opencv
fetch_sources "$source_dir/scripts/make-qt.sh" qtbase-opensource-src:qtbase
font_version=$(cat "$out/components/font-version")
[ -n "$font_version" ] || { echo "lean-source.sh: no fonts-dejavu-core in the index" >&2; exit 1; }

# Each component's tarball, and its tree as dpkg-source -x unpacks it: a tarball's one top
# folder becomes the component's folder.
while read -r component file; do
    tarball=$out/clipview-lean_$upstream.orig-$component.tar.${file##*.tar.}
    ln -f "$file" "$tarball" 2>/dev/null || cp "$file" "$tarball"
    mkdir "$out/unpack"
    tar -C "$out/unpack" -xf "$file"
    if [ "$(ls -A "$out/unpack" | wc -l)" -eq 1 ] && [ -d "$out/unpack/$(ls -A "$out/unpack")" ]; then
        mv "$out/unpack/$(ls -A "$out/unpack")" "$tree/$component"
        rmdir "$out/unpack"
    else
        mv "$out/unpack" "$tree/$component"
    fi
done <"$out/components/list"

# debian/: clipview's own files, its rules included as clipview.mk, under debian/lean/rules.
mkdir -p "$debian/source" "$debian/components"
main=$out/clipview-debian
for file in clipview-lean.docs clipview-lean.install clipview-lean.lintian-overrides \
    merge-copyright not-installed; do
    cp -p "$main/$file" "$debian/$file"
done
cp -p "$main/rules" "$debian/clipview.mk"
cp -p "$main/copyright" "$debian/clipview.copyright"
cp -p "$main/changelog" "$debian/clipview.changelog"
cp -p "$source_dir/debian/lean/rules" "$debian/rules"
echo "3.0 (quilt)" >"$debian/source/format"
for package in ffmpeg opencv qtbase-opensource-src; do
    mv "$out/components/$package" "$debian/components/$package"
done
echo "${CLIPVIEW_MEDIA_SUITE:-trixie}" >"$debian/components/media-suite"

source_version() { sed -n 's/^Version: //p' "$debian/components/$1"; }

# The source's Build-Depends are clipview's for the lean flavour, with the build machine's moc,
# uic and rcc (cmake/CrossQtTools.cmake) instead of the Qt it builds itself, and what building
# the media stack and Qt takes: the C++ library of the root that scripts/make-sysroot.sh makes,
# Python for the notices, the font that goes into the package.
lean_build_depends() {
    awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
        on && /^ / { print; next } { on = 0 }' "$main/control" | tr '\n' ' ' | tr ',' '\n' \
        | sed 's/^ *//; s/ *$//' | grep -v '<!pkg.clipview.lean>' | sed 's/^qtbase5-dev$/&-tools/' \
        | sed 's/ <pkg.clipview.lean>//'
    printf '%s\n' libstdc++-12-dev python3:native "fonts-dejavu-core (= $font_version)"
}
{
    awk -v RS= 'NR == 1' "$main/control" | awk -v depends="$(lean_build_depends | grep . \
        | paste -sd, | sed 's/,/,\n               /g')" '
        /^Source:/ { print "Source: clipview-lean"; next }
        /^Build-Depends:/ { print "Build-Depends: " depends; skip = 1; next }
        skip && /^ / { next }
        { skip = 0; print }'
    echo
    awk -v RS= '/^Package: clipview-lean\n/' "$main/control" | grep -v '^Build-Profiles:'
} >"$debian/control"

{
    echo "clipview-lean ($version) bookworm; urgency=medium"
    echo
    echo "  * clipview's lean flavour as a source package of its own, for Debian 12"
    echo "    armel: FFmpeg $(source_version ffmpeg) and OpenCV $(source_version opencv)"
    echo "    (Debian $(cat "$debian/components/media-suite")) and qtbase"
    echo "    $(source_version qtbase-opensource-src) built in, from Debian's source"
    echo "    packages carried as component tarballs."
    echo
    echo " -- $(dpkg-parsechangelog -l "$main/changelog" -S Maintainer)  $(dpkg-parsechangelog -l "$main/changelog" -S Date)"
} >"$debian/changelog"

# debian/copyright: clipview's paragraphs, then each component's Debian copyright with its
# patterns under the component's folder (make-qt.sh's dep5_under); a Debian source package's
# own debian/ and other components are components of their own here.
(
    script_part "$source_dir/scripts/make-qt.sh" definitions "$parts/make-qt.sh"
    source "$parts/make-qt.sh"
    {
        awk -v RS= -v ORS='\n\n' 'NR == 1 { sub(/\nSource: [^\n]*/, "") } { print }' \
            "$main/copyright" | sed '/^Upstream-Contact:/a\
Source: clipview'"'"'s source tree; the components are Debian'"'"'s source packages\
 ffmpeg '"$(source_version ffmpeg)"' (ffmpeg, ffmpeg-debian), opencv\
 '"$(source_version opencv)"' (opencv, opencv-contrib, opencv-debian) and\
 qtbase-opensource-src '"$(source_version qtbase-opensource-src)"' (qtbase,\
 qtbase-debian), their files as the archive serves them'
    } >"$parts/copyright"
    for component in ffmpeg opencv qtbase; do
        # Files: with its patterns on the lines below, as FFmpeg's is written, read as dep5_under
        # reads a first pattern on the same line.
        sed 's/^Files:[[:space:]]*$/Files: /' "$tree/$component-debian/copyright" \
            >"$parts/$component.dep5"
        dep5_under "$component" "$parts/$component.dep5" >"$parts/$component.copyright"
        for folder in "$tree/$component"-*/; do
            folder=$(basename "$folder")
            sed -i -E "/^(Files:| )/ s#([ ])$component/${folder#"$component"-}(/| |\$)#\\1$folder\\2#g" \
                "$parts/$component.copyright"
        done
        "$main/merge-copyright" "$parts/copyright" "$parts/$component.copyright" >"$parts/merged"
        mv "$parts/merged" "$parts/copyright"
    done
    # Licence names are one whatever their case (BSD-2-clause, BSD-2-Clause): each once.
    awk -v RS= -v ORS='\n\n' '
        /^License: / { split($0, lines, "\n"); if (seen[tolower(lines[1])]++) next }
        { print }' "$parts/copyright" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$debian/copyright"
)

# The components' own source overrides, their paths under the component's folder, and what the
# lintian of Debian 12 finds in qtbase besides.
{
    for component in ffmpeg opencv qtbase; do
        overrides=$tree/$component-debian/source/lintian-overrides
        [ -f "$overrides" ] || continue
        # Those about Debian's own debian/rules do not apply to this one.
        kept=$(awk -v RS= -v ORS='\n\n' '!/debian-rules/' "$overrides" \
            | sed -E -e 's/^[a-z0-9.+-]+ source: //' -e "s#\\[([^]]*)\\]#[$component/\\1]#" \
                -e "s#(unpack-message-for-source ar failed for )#\\1$component/#")
        [ -n "$kept" ] || continue
        echo "# From Debian's $component source package (its debian/source/lintian-overrides):"
        echo "$kept"
        echo
    done
    echo "# HTML written as such, not made from another source: the text the textedit example opens"
    echo "# and Unicode's word break test data."
    echo "source-is-missing [qtbase/examples/widgets/richtext/textedit/example.html]"
    echo "source-is-missing [qtbase/tests/auto/corelib/text/qtextboundaryfinder/data/WordBreakTest.html]"
} >"$debian/source/lintian-overrides"

rm -rf "$parts" "$main" "$out/components"
(cd "$out" && dpkg-source -b "clipview-lean-$upstream" >&2)
echo "$out/clipview-lean_$version.dsc"
