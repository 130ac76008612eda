#!/usr/bin/env bash
# Builds the lean flavour's Qt from Debian's own source package: qtbase, static, for armel (the
# project's cross compiler and Debian 12 armel root), with Debian's patches applied and Debian's
# hardening flags, and only what a widgets program on the Linux framebuffer uses: the linuxfb
# platform, evdev input, Qt's own FreeType, HarfBuzz, zlib and libpng; no ICU, fontconfig, glib,
# D-Bus, XCB, OpenGL or libjpeg. One font goes with it (DejaVu Sans, from Debian's
# fonts-dejavu-core) into the folder where such a Qt looks for fonts.
# Usage: scripts/make-qt.sh [PREFIX]   (default: the cache folder below)
#   CLIPVIEW_CACHE     where finished builds are kept, one folder per set of inputs
#                      (default: /var/cache/clipview): qt-HASH
#   CLIPVIEW_QT        qtbase's Debian version to insist on (e.g. 5.15.8+dfsg-11+deb12u2):
#                      fails when the archive serves another
#   CLIPVIEW_QT_JOBS   parallel jobs (default: every core)
#   CLIPVIEW_SYSROOT   the armel root (default: build/sysroot-armel)
# The last line of its output is the prefix. The prefix holds, besides Qt: versions,
# share/clipview-qt/{SOURCES,built-using,configure,copyright} and lib/fonts with the font.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
sysroot=$(realpath -ms "${CLIPVIEW_SYSROOT:-$source_dir/build/sysroot-armel}")
jobs=${CLIPVIEW_QT_JOBS:-$(nproc)}
suite=bookworm
cache=${CLIPVIEW_CACHE:-/var/cache/clipview}
toolchain=$source_dir/cmake/arm-linux-gnueabi.cmake
downloads=$source_dir/build/qt-src/$suite
apt_dir=$source_dir/build/media-apt/$suite
# Where the program finds Qt's own files at run time (it reads none but the fonts): the
# package's folder, never the build's.
runtime_prefix=/usr/lib/clipview-lean/qt

log_file=""
fail() {
    echo "make-qt.sh: $1 failed" >&2
    if [ -n "$log_file" ] && [ -s "$log_file" ]; then
        echo "last lines of $log_file:" >&2
        tail -n 25 "$log_file" >&2
    fi
    exit 1
}

step() {
    local name=$1 started
    shift
    log_file=$work/logs/${name// /-}.log
    echo "== $name" >&2
    started=$(date +%s)
    "$@" >"$log_file" 2>&1 || fail "$name"
    echo "   $(($(date +%s) - started)) s" >&2
}

# apt with a configuration of its own (the same one scripts/make-media.sh keeps): the suite's
# deb-src entries with this machine's archive and keyring, its own lists and cache.
private_apt() {
    local tool=$1
    shift
    "$tool" -o Dir::State="$apt_dir/state" -o Dir::Cache="$apt_dir/cache" \
        -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/none" \
        -o Dir::Etc::Preferences="$apt_dir/none/preferences" \
        -o Dir::Etc::PreferencesParts="$apt_dir/none" \
        -o Debug::NoLocking=true -o APT::Sandbox::User=root "$@"
}

# deb-src and deb entries for the suite and its updates, from the first non-security entry of
# this machine's sources (the font comes as its binary package, which holds the file as built).
write_sources() {
    local uri keyring
    if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
        read -r uri keyring < <(awk -v RS= '!/security/ && /Types:.*deb/ {
            u = k = ""
            n = split($0, lines, "\n")
            for (i = 1; i <= n; i++) {
                if (lines[i] ~ /^URIs:/) { split(lines[i], f, " "); u = f[2] }
                if (lines[i] ~ /^Signed-By:/) { split(lines[i], f, " "); k = f[2] }
            }
            if (u != "") { print u, (k == "" ? "-" : k); exit }
        }' /etc/apt/sources.list.d/*.sources)
    fi
    if [ -z "${uri:-}" ]; then
        uri=$(grep -hoE '^deb(-src)? +(\[[^]]*\] +)?[a-z]+://[^ ]+' /etc/apt/sources.list \
            /etc/apt/sources.list.d/*.list 2>/dev/null | grep -v security | head -n 1 \
            | awk '{print $NF}') || true
        keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    fi
    [ -n "${uri:-}" ] || fail "finding this machine's Debian archive in its apt sources"
    [ "$keyring" != - ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    qt_apt_dir=$apt_dir-qt
    mkdir -p "$qt_apt_dir/state/lists/partial" "$qt_apt_dir/cache/archives/partial" \
        "$qt_apt_dir/none"
    printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$uri" "$suite" "$keyring" "$uri" \
        "$suite-updates" >"$qt_apt_dir/sources.list"
    printf 'deb [signed-by=%s arch=all] %s %s main\n' "$keyring" "$uri" "$suite" \
        >>"$qt_apt_dir/sources.list"
    apt_dir=$qt_apt_dir
}

# The Sources stanza of the highest version of source package $1 in the signed index.
source_stanza() {
    private_apt apt-cache showsrc --only-source "$1" 2>/dev/null | awk -v RS= '{
        if (match($0, /(^|\n)Version: [^\n]*/)) {
            v = substr($0, RSTART, RLENGTH); sub(/^\n?Version: /, "", v); print v "\t" NR
        }
    }' | sort -V -k1,1 | tail -n 1 | {
        read -r version number || exit 1
        private_apt apt-cache showsrc --only-source "$1" 2>/dev/null | awk -v RS= -v n="$number" 'NR == n'
    }
}

stanza_field() {
    awk -v field="$1" '
        /^[^ ]/ { on = index($0, field ":") == 1; if (on) { sub(/^[^:]*: ?/, ""); if ($0 != "") print }; next }
        on { sub(/^ /, ""); print }'
}

# Fetches source package $1 at version $2 and checks every file against the index's SHA-256
# sums; sets qt_dsc.
fetch_qt_source() {
    local sum size name
    (cd "$downloads" && private_apt apt-get source --download-only "$1=$2")
    while read -r sum size name; do
        [ -n "$name" ] || continue
        echo "$sum  $downloads/$name" | sha256sum -c - || return 1
        [ "${name%.dsc}" = "$name" ] || qt_dsc=$downloads/$name
    done < <(stanza_field Checksums-Sha256 <<<"$qt_stanza")
    [ -n "${qt_dsc:-}" ]
}

# The font's binary package, checked by apt against the signed index; unpacked into the work.
fetch_font() {
    (cd "$downloads" && private_apt apt-get download "fonts-dejavu-core=$font_version")
    dpkg-deb -x "$downloads"/fonts-dejavu-core_"${font_version//:/%3a}"_all.deb "$work/font"
}

toolchain_value() {
    local script status=0
    script=$(mktemp --suffix=.cmake)
    printf 'include(%s)\nmessage("${%s}")\n' "$toolchain" "$1" >"$script"
    cmake -DCLIPVIEW_SYSROOT="$sysroot" -P "$script" 2>&1 || status=$?
    rm -f "$script"
    return $status
}

# Debian's build flags for armel, build paths made relative to the work folder.
deb_flags() {
    (cd "$work" && DEB_HOST_ARCH=armel DEB_BUILD_MAINT_OPTIONS="hardening=+all future=+lfs" \
        DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2" \
        dpkg-buildflags --get "$1")
}

unbuild_paths() {
    sed -e "s|$stage|\$PREFIX|g" -e "s|$work|\$BUILD|g" -e "s|$sysroot|\$SYSROOT|g" \
        -e "s|$source_dir|\$CLIPVIEW|g" "$@"
}

# linux-arm-gnueabi-g++ is Qt's own platform for the arm-linux-gnueabi- tools; the toolchain file's
# ARMv5TE flags and Debian's flags go on top. Only the widgets on linuxfb: every other platform,
# image format and outside library is off, and Qt's own copies of FreeType, HarfBuzz, PCRE2,
# zlib and libpng are built in. Each function and object in a section of its own, so that the
# program's link keeps only what it reaches (--gc-sections); compiled for size, since the board
# reads and keeps resident whatever code of it runs, and a frame's work is clipview's own
# conversion and the media stack, not Qt. No accessibility: nothing on the board reads it.
configure_qt() {
    local sections="-ffunction-sections -fdata-sections"
    local args=(-opensource -confirm-license -release -optimize-size -static
        -no-feature-accessibility -prefix "$runtime_prefix"
        -extprefix "$stage" -hostprefix "$stage/host" -xplatform linux-arm-gnueabi-g++
        -sysroot "$sysroot" -no-pkg-config -nomake examples -nomake tests -no-compile-examples
        -no-pch -no-rpath -no-use-gold-linker -no-ltcg -no-separate-debug-info -strip
        -no-icu -no-fontconfig -no-glib -no-dbus -no-xcb -no-opengl -no-egl -no-eglfs -no-gbm
        -no-kms -no-directfb -no-vulkan -no-openssl -no-libudev -no-libinput -no-mtdev -no-tslib
        -no-xkbcommon -no-journald -no-syslog -no-slog2 -no-gtk -no-cups -no-sql-sqlite
        -no-sql-odbc -no-sql-mysql -no-sql-psql -no-zstd -no-libjpeg -no-gif -no-ico
        -qt-freetype -qt-harfbuzz -qt-zlib -qt-libpng -qt-pcre -qt-doubleconversion
        -linuxfb -evdev
        "QMAKE_CFLAGS+=$cross_cflags $(deb_flags CPPFLAGS) $(deb_flags CFLAGS) $sections"
        "QMAKE_CXXFLAGS+=$cross_cflags $(deb_flags CPPFLAGS) $(deb_flags CXXFLAGS) $sections"
        "QMAKE_LFLAGS+=$(deb_flags LDFLAGS)")
    record "Qt $qt_version (qtbase)" "$work/qtbase/configure" "${args[@]}"
    SOURCE_DATE_EPOCH=$source_date "$work/qtbase/configure" "${args[@]}"
}

record() {
    {
        printf '%s:\n ' "$1"
        shift
        printf ' %q' "$@" | unbuild_paths
        printf '\n\n'
    } >>"$work/configure"
}

describe_source() {
    echo "$1 $(stanza_field Version <<<"$2"), Debian $suite (pool: $(stanza_field Directory <<<"$2"))"
    stanza_field Checksums-Sha256 <<<"$2" | awk 'NF == 3 { printf "  %s  %s\n", $1, $3 }'
}

# What the package says about the Qt inside it: where its source is, how it was built, its
# licences (Debian's copyright file of qtbase, which covers the bundled FreeType, HarfBuzz, PCRE2,
# zlib and libpng, and the font's), and how to relink the program with another Qt.
write_notices() {
    local doc=$stage/share/clipview-qt
    mkdir -p "$doc"
    echo "qtbase-opensource-src $qt_version" >"$stage/versions"
    echo "fonts-dejavu-core $font_version" >>"$stage/versions"
    # Built-Using names source packages: the font's binary package comes from fonts-dejavu.
    local font_source
    font_source=$(dpkg-deb -f "$downloads"/fonts-dejavu-core_"${font_version//:/%3a}"_all.deb Source)
    echo "qtbase-opensource-src (= $qt_version), ${font_source:-fonts-dejavu-core} (= $font_version)" \
        >"$doc/built-using"
    {
        echo "The configure line that built the static Qt in this package, by clipview's"
        echo "scripts/make-qt.sh. \$PREFIX is where it was installed, \$BUILD the folder holding the"
        echo "unpacked source, \$SYSROOT the Debian 12 armel root, \$CLIPVIEW clipview's source."
        echo
        cat "$work/configure"
    } >"$doc/configure"
    {
        echo "This program carries Qt's Core, Gui and Widgets modules and its linuxfb platform"
        echo "plugin, linked statically, under the GNU Lesser General Public License version 3."
        echo "Their corresponding source is Debian's source package below, with Debian's patches"
        echo "(debian/patches/series) applied by dpkg-source -x, and nothing changed after them."
        echo "Get it with \"apt-get source qtbase-opensource-src=$qt_version\" from Debian $suite"
        echo "or Debian's snapshot archive; configure shows how it was built."
        echo
        echo "Relinking: you may link the program with a Qt of your own (a modified one, say)."
        echo "clipview's own source, with scripts/make-qt.sh that fetches, patches and builds Qt"
        echo "and the CMake preset armel-lean that links the program against it, is in clipview's"
        echo "source package or repository; build your Qt into a prefix, then run"
        echo "  cmake --preset armel-lean -DCLIPVIEW_QT_PREFIX=YOUR_PREFIX"
        echo "  cmake --build --preset armel-lean"
        echo "and install the binary build/armel-lean/src/clipview in place of /usr/bin/clipview."
        echo "On request the object files of the program are available too."
        echo
        describe_source qtbase-opensource-src "$qt_stanza"
        echo
        echo "The font DejaVu Sans (DejaVuSans.ttf) comes unchanged from Debian's binary package"
        echo "fonts-dejavu-core $font_version (source: fonts-dejavu $font_version)."
    } >"$doc/SOURCES"
    {
        dep5_under qtbase "$work/qtbase/debian/copyright"
        echo
        dep5_under fonts-dejavu "$work/font/usr/share/doc/fonts-dejavu-core/copyright"
    } >"$doc/copyright"
}

# The Files and License paragraphs of DEP-5 copyright file $2, its file patterns put under
# folder $1, for the package's copyright file (debian/merge-copyright); its comments left out.
dep5_under() {
    grep -v '^#' "$2" | awk -v RS= -v ORS='\n\n' -v under="$1" '
        /^Format: / { next }
        /^Files: / {
            n = split($0, lines, "\n")
            for (i = 1; i <= n; i++) {
                if (lines[i] ~ /^(Files:| )/ && (i == 1 || files)) {
                    files = 1
                    line = lines[i]
                    sub(/^Files:/, "", line)
                    m = split(line, patterns, " ")
                    out = (i == 1 ? "Files:" : "")
                    for (j = 1; j <= m; j++) out = out " " under "/" patterns[j]
                    lines[i] = out
                } else
                    files = 0
            }
            text = lines[1]
            for (i = 2; i <= n; i++) text = text "\n" lines[i]
            print text
            next
        }
        { print }'
}

install_font() {
    install -D -m 644 "$work/font/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" \
        "$stage/lib/fonts/DejaVuSans.ttf"
}

"$source_dir/scripts/setup.sh" cross media >&2
command -v arm-linux-gnueabi-g++ >/dev/null \
    || fail "finding the cross compiler arm-linux-gnueabi-g++ (scripts/setup.sh cross)"
[ -f "$sysroot/.complete" ] || fail "finding the armel root $sysroot (scripts/make-sysroot.sh)"
cross_cflags=$(toolchain_value CMAKE_C_FLAGS_INIT) || fail "reading $toolchain: $cross_cflags"
write_sources
if ! private_apt apt-get update >"$apt_dir/update.log" 2>&1; then
    compgen -G "$apt_dir/state/lists/*_Sources*" >/dev/null \
        || { cat "$apt_dir/update.log" >&2; fail "reading Debian $suite's index"; }
    echo "make-qt.sh: Debian $suite's index not updated; using the one fetched before" >&2
fi
qt_stanza=$(source_stanza qtbase-opensource-src)
qt_version=$(stanza_field Version <<<"$qt_stanza")
font_version=$(private_apt apt-cache show fonts-dejavu-core 2>/dev/null \
    | sed -n 's/^Version: //p' | sort -V | tail -n 1)
[ -n "$qt_version" ] && [ -n "$font_version" ] \
    || fail "finding qtbase-opensource-src and fonts-dejavu-core in Debian $suite's index"
if [ -n "${CLIPVIEW_QT:-}" ] && [ "$CLIPVIEW_QT" != "$qt_version" ]; then
    echo "make-qt.sh: qtbase $CLIPVIEW_QT is pinned, but Debian $suite serves $qt_version" >&2
    exit 1
fi
# What the build is made from, besides the sources: this script, the toolchain file, Debian's
# build flags and the root's C library. dpkg-buildflags names the folder it runs in
# (-ffile-prefix-map): in one of its own, so that the key is the same wherever this runs.
options=$(cat "${BASH_SOURCE[0]}" "$toolchain")
options+=$(cd / && DEB_HOST_ARCH=armel DEB_BUILD_MAINT_OPTIONS="hardening=+all future=+lfs" \
    dpkg-buildflags)
options+=$(dpkg-query --admindir="$sysroot/var/lib/dpkg" -W libc6-dev libstdc++-12-dev 2>/dev/null)
options+=$(arm-linux-gnueabi-g++ --version | head -n 1)
key="qtbase $qt_version font $font_version options $(sha256sum <<<"$options" | cut -c1-16)"
prefix=$(realpath -ms "${1:-$cache/qt-$(sha256sum <<<"$key" | cut -c1-16)}")
work=$prefix.work
stage=$prefix.partial
echo "Qt for armel from Debian $suite: $key" >&2
if [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$key" ]; then
    echo "already built: $prefix ($(du -sh "$prefix" | cut -f1))" >&2
    echo "$prefix"
    exit 0
fi

started=$(date +%s)
rm -rf "$work" "$stage"
mkdir -p "$work/logs" "$downloads"
step "fetch qtbase" fetch_qt_source qtbase-opensource-src "$qt_version"
step "fetch the font" fetch_font
step "unpack qtbase" dpkg-source -x "$qt_dsc" "$work/qtbase"
source_date=$(dpkg-parsechangelog -l "$work/qtbase/debian/changelog" -S Timestamp)
mkdir -p "$work/build"
cd "$work/build"
step "configure qt" configure_qt
step "build qt" make -j "$jobs"
step "install qt" make install
cd "$source_dir"
log_file=""
for library in "$stage"/lib/*.a "$stage"/plugins/*/*.a; do
    ! grep -qaF -e "$work" -e "$stage" -e "$source_dir" "$library" \
        || fail "checking that $(basename "$library") names no build folder"
done
install_font
write_notices
# The install's qmake and CMake files name the folder it was installed into: make them name
# the prefix.
grep -rlF "$stage" "$stage" --include='*.pri' --include='*.prl' --include='*.cmake' \
    --include='*.pc' --include='qt.conf' | xargs -r sed -i "s|$stage|$prefix|g"
echo "$key" >"$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
rm -rf "$work"
echo "Qt ready in $(($(date +%s) - started)) s: $prefix ($(du -sh "$prefix" | cut -f1))" >&2
echo "$prefix"
