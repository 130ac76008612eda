#!/usr/bin/env bash
# Builds the board's media stack from Debian's own source packages: FFmpeg and OpenCV, static,
# for armel (the project's toolchain file and Debian 12 armel root), with only the parts clipview
# uses, Debian's patches applied and Debian's hardening flags.
# Usage: scripts/make-media.sh [PREFIX]   (default: build/media-armel)
#   CLIPVIEW_MEDIA_SUITE    Debian release whose sources are built: trixie (default, FFmpeg 7.1,
#                           OpenCV 4.10) or bookworm (FFmpeg 5.1, OpenCV 4.6)
#   CLIPVIEW_MEDIA_FFMPEG   FFmpeg's Debian version to insist on (e.g. 7:7.1.5-0+deb13u1): fails
#   CLIPVIEW_MEDIA_OPENCV   when the archive serves another; likewise OpenCV's
#   CLIPVIEW_MEDIA_JOBS     parallel jobs (default: every core)
#   CLIPVIEW_SYSROOT        the armel root (default: build/sysroot-armel)
# The prefix is made anew exactly when Debian publishes another version of either source package
# or the options below change; otherwise the finished one is kept. What it was made from is
# written into it: versions, and share/clipview-media/{SOURCES,built-using,configure,copyright}.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# Links resolved: a prefix or root kept outside the tree (CI's cache) is built where it lives.
prefix=$(realpath -m "${1:-$source_dir/build/media-armel}")
sysroot=$(realpath -m "${CLIPVIEW_SYSROOT:-$source_dir/build/sysroot-armel}")
jobs=${CLIPVIEW_MEDIA_JOBS:-$(nproc)}
suite=${CLIPVIEW_MEDIA_SUITE:-trixie}
case $suite in
bookworm | trixie) ;;
*) echo "make-media.sh: CLIPVIEW_MEDIA_SUITE is bookworm or trixie, not '$suite'" >&2; exit 2 ;;
esac
toolchain=$source_dir/cmake/arm-linux-gnueabi.cmake
downloads=$source_dir/build/media-src/$suite
apt_dir=$source_dir/build/media-apt/$suite
work=$prefix.work
stage=$prefix.partial
multiarch=$sysroot/usr/lib/arm-linux-gnueabi

log_file=""

log_file=""
fail() {
    echo "make-media.sh: $1 failed" >&2
    if [ -n "$log_file" ] && [ -s "$log_file" ]; then
        echo "last lines of $log_file:" >&2
        tail -n 25 "$log_file" >&2
    fi
    exit 1
}

# Runs one step with its output in a log of its own, and prints how long it took.
step() {
    local name=$1 started
    shift
    log_file=$work/logs/${name// /-}.log
    echo "== $name"
    started=$(date +%s)
    "$@" >"$log_file" 2>&1 || fail "$name"
    echo "   $(($(date +%s) - started)) s"
}

# apt with a configuration of its own: the suite's deb-src entries (this machine's archive and
# keyring), its own lists and cache, so that the machine's apt and its sources stay as they are.
# $1 is apt-get or apt-cache.
private_apt() {
    local tool=$1
    shift
    "$tool" -o Dir::State="$apt_dir/state" -o Dir::Cache="$apt_dir/cache" \
        -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/none" \
        -o Dir::Etc::Preferences="$apt_dir/none/preferences" \
        -o Dir::Etc::PreferencesParts="$apt_dir/none" \
        -o Debug::NoLocking=true -o APT::Sandbox::User=root "$@"
}

# One-line deb-src entries for the suite and its updates, from the first non-security entry of
# this machine's sources.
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
    mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/none"
    printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$uri" "$suite" "$keyring" "$uri" \
        "$suite-updates" >"$apt_dir/sources.list"
}

# The Sources stanza (from the index apt checked against the archive's signature) of the
# highest version of source package $1.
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

# Fetches source package $1 at version $2 into the downloads and checks every file against the
# index's SHA-256 sums. Where the archive does not serve the .dsc, one is written from the
# index's stanza (NAME.from-index.dsc). Sets ${1}_dsc to the .dsc to unpack.
fetch_source() {
    local package=$1 version=$2 stanza sum size name dsc=
    stanza=$(source_stanza "$package")
    (cd "$downloads" && private_apt apt-get source --download-only "$package=$version") || true
    while read -r sum size name; do
        [ -n "$name" ] || continue
        if [ "${name%.dsc}" != "$name" ]; then
            dsc=$downloads/$name
            if [ ! -f "$dsc" ]; then
                dsc=$downloads/${name%.dsc}.from-index.dsc
                echo "$name not served: $dsc written from the index's stanza"
                write_dsc <<<"$stanza" >"$dsc"
                continue
            fi
        fi
        [ -f "$downloads/$name" ] || { echo "$name: not downloaded"; return 1; }
        echo "$sum  $downloads/$name" | sha256sum -c - || return 1
    done < <(stanza_field Checksums-Sha256 <<<"$stanza")
    [ -n "$dsc" ] || { echo "no .dsc in the stanza of $package"; return 1; }
    declare -g "${package}_dsc=$dsc"
}

# A .dsc from a Sources stanza: Source instead of Package, without the archive's own fields and
# without the .dsc itself in the file lists. Unsigned, so dpkg-source checks the files only.
write_dsc() {
    awk '
        /^[^ ]/ { keep = $0 !~ /^(Directory|Priority|Section|Package-List|Extra-Source-Only):/ }
        /^Package:/ { sub(/^Package:/, "Source:") }
        / [^ ]+\.dsc$/ && /^ / { next }
        keep { print }'
}

# The version, its SHA-256 sums and where it came from, of source package $1, for SOURCES.
describe_source() {
    local stanza
    stanza=$(source_stanza "$1")
    echo "$1 $(stanza_field Version <<<"$stanza"), Debian $suite (pool: $(stanza_field Directory <<<"$stanza"))"
    stanza_field Checksums-Sha256 <<<"$stanza" | awk 'NF == 3 { printf "  %s  %s\n", $1, $3 }'
}

# The C compiler and its flags, as the toolchain file sets them for every CMake build.
toolchain_value() {
    local script status=0
    script=$(mktemp --suffix=.cmake)
    printf 'include(%s)\nmessage("${%s}")\n' "$toolchain" "$1" >"$script"
    cmake -DCLIPVIEW_SYSROOT="$sysroot" -P "$script" 2>&1 || status=$?
    rm -f "$script"
    return $status
}

# Debian's build flags for armel, as its own packages get them: hardening, 64-bit file offsets
# and build paths made relative (dpkg-buildflags maps the folder it runs in, the work folder).
# -g and -O2 are left to each project's own release settings.
deb_flags() {
    (cd "$work" && DEB_HOST_ARCH=armel DEB_BUILD_MAINT_OPTIONS="hardening=+all future=+lfs" \
        DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2" \
        dpkg-buildflags --get "$1")
}

# This machine's folders in text that is kept (the configure record, the build information that
# FFmpeg and OpenCV compile in) named as the record says, so that nothing names the build path.
unbuild_paths() {
    sed -e "s|$stage|\$PREFIX|g" -e "s|$work|\$BUILD|g" -e "s|$prefix|\$PREFIX|g" \
        -e "s|$sysroot|\$SYSROOT|g" -e "s|$source_dir|\$CLIPVIEW|g" "$@"
}

# Writes the command line into the configure record.
record() {
    {
        printf '%s:\n ' "$1"
        shift
        printf ' %q' "$@" | unbuild_paths
        printf '\n\n'
    } >>"$work/configure"
}

# The demuxers of the formats clipview reads, and concat and hls, which it refuses: with them the
# tests show the refusal. The decoders of what those containers usually hold, FLV's Sorenson
# H.263, ASF's Windows Media Video and VC-1, QuickTime RLE, UtVideo and ZMBV included; not AV1,
# whose native decoder decodes only through hardware. --cpu=armv5te rather than arm926ej-s, whose
# -mcpu would mark the binary ARMv5TEJ; the boards' baseline is ARMv5TE. --extra-version names
# the Debian revision, as Debian's own build does.
configure_ffmpeg() {
    local args=(--prefix="$stage" --enable-cross-compile --target-os=linux --arch=arm
        --cc="$cross_cc" --cross-prefix=arm-linux-gnueabi- --sysroot="$sysroot"
        --extra-version="$ffmpeg_revision"
        --extra-cflags="$cross_cflags -mtune=arm926ej-s $(deb_flags CPPFLAGS) $(deb_flags CFLAGS)"
        --extra-cflags="-ffunction-sections -fdata-sections"
        --extra-ldflags="$(deb_flags LDFLAGS)"
        --cpu=armv5te --enable-armv5te --disable-armv6 --disable-armv6t2 --disable-armv8
        --disable-vfp --disable-vfpv3 --disable-neon --disable-setend
        --enable-static --disable-shared --enable-pic --disable-debug --disable-doc
        --disable-programs --disable-network --disable-autodetect --disable-everything
        --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc
        --enable-avformat --enable-avcodec --enable-swscale --enable-zlib --enable-protocol=file
        --enable-demuxer=avi,matroska,mov,mpegts,mpegps,mpegvideo,flv,asf,nut,ogg
        --enable-demuxer=h264,hevc,mjpeg,m4v,ivf,yuv4mpegpipe,gif,image_jpeg_pipe,image_png_pipe
        --enable-demuxer=concat,hls
        --enable-decoder=mjpeg,mpeg4,h263,msmpeg4v1,msmpeg4v2,msmpeg4v3,h264,hevc
        --enable-decoder=mpeg1video,mpeg2video,ffv1,rawvideo,cinepak,huffyuv,ffvhuff
        --enable-decoder=png,gif,theora,vp8,vp9
        --enable-decoder=flv,wmv1,wmv2,wmv3,vc1,qtrle,utvideo,zmbv
        --enable-parser=mjpeg,mpeg4video,h263,h264,hevc,mpegvideo,png,gif,vp3,vp8,vp9,vc1)
    record "FFmpeg $ffmpeg_version" "$1/configure" "${args[@]}"
    "$1/configure" "${args[@]}"
}

# Every optional part of OpenCV off, except FFmpeg (the prefix's, handed over in the order a
# static link needs) and libjpeg, with which OpenCV's own AVI reader decodes MJPEG. libjpeg and
# zlib are the root's static libraries (Debian's libjpeg62-turbo-dev and zlib1g-dev), so that
# the program needs nothing at run time beyond the C and C++ runtimes; libjpeg as
# static_libjpeg puts it into the prefix.
configure_opencv() {
    local lib=$stage/lib pc=$stage/lib/pkgconfig
    local args=(-S "$1" -B "$2" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
        -DCLIPVIEW_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage"
        "-DCMAKE_C_FLAGS=$(deb_flags CPPFLAGS) $(deb_flags CFLAGS)"
        "-DCMAKE_CXX_FLAGS=$(deb_flags CPPFLAGS) $(deb_flags CXXFLAGS)"
        "-DCMAKE_SHARED_LINKER_FLAGS=$(deb_flags LDFLAGS)"
        -DBUILD_SHARED_LIBS=OFF -DBUILD_LIST=core,imgproc,imgcodecs,videoio
        -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF
        -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DINSTALL_C_EXAMPLES=OFF
        -DOPENCV_GENERATE_PKGCONFIG=OFF -DCPU_BASELINE= -DCPU_DISPATCH=
        -DBUILD_INFO_SKIP_TIMESTAMP=ON -DOPENCV_VCSVERSION="$opencv_version"
        -DPYTHON_DEFAULT_EXECUTABLE=/usr/bin/python3
        -DWITH_CAROTENE=OFF -DCV_TRACE=OFF -DOPENCV_ENABLE_NONFREE=OFF
        -DWITH_FFMPEG=ON -DVIDEOIO_ENABLE_PLUGINS=OFF -DHAVE_FFMPEG=ON
        -DOPENCV_FFMPEG_USE_FIND_PACKAGE=OFF -DOPENCV_FFMPEG_SKIP_BUILD_CHECK=ON
        -DFFMPEG_INCLUDE_DIRS="$stage/include"
        -DFFMPEG_LIBRARIES="$(ffmpeg_libraries "$lib")"
        -DFFMPEG_libavformat_VERSION="$(pc_version "$pc/libavformat.pc")"
        -DFFMPEG_libavcodec_VERSION="$(pc_version "$pc/libavcodec.pc")"
        -DFFMPEG_libswscale_VERSION="$(pc_version "$pc/libswscale.pc")"
        -DFFMPEG_libavutil_VERSION="$(pc_version "$pc/libavutil.pc")"
        -DWITH_JPEG=ON -DBUILD_JPEG=OFF -DJPEG_INCLUDE_DIR="$sysroot/usr/include"
        -DJPEG_LIBRARY="$stage/lib/libjpeg.a"
        -DBUILD_ZLIB=OFF -DZLIB_INCLUDE_DIR="$sysroot/usr/include"
        -DZLIB_LIBRARY="$multiarch/libz.a"
        -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF
        -DWITH_OPENEXR=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF
        -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF
        -DWITH_GSTREAMER=OFF -DWITH_V4L=OFF -DWITH_1394=OFF -DWITH_GPHOTO2=OFF -DWITH_XINE=OFF
        -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_OPENGL=OFF -DWITH_VTK=OFF -DWITH_OPENCL=OFF
        -DWITH_VA=OFF -DWITH_VA_INTEL=OFF -DWITH_CUDA=OFF -DWITH_IPP=OFF -DWITH_TBB=OFF
        -DWITH_OPENMP=OFF -DWITH_PTHREADS_PF=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF
        -DWITH_PROTOBUF=OFF -DWITH_ITT=OFF -DWITH_QUIRC=OFF -DWITH_ADE=OFF -DWITH_ONNX=OFF
        -DWITH_OPENVX=OFF -DWITH_HALIDE=OFF -DWITH_INF_ENGINE=OFF -DWITH_NGRAPH=OFF
        -DWITH_LIBREALSENSE=OFF -DWITH_OPENNI=OFF -DWITH_OPENNI2=OFF -DWITH_PVAPI=OFF
        -DWITH_ARAVIS=OFF -DWITH_XIMEA=OFF -DWITH_UEYE=OFF -DWITH_MFX=OFF -DWITH_VULKAN=OFF
        -DWITH_CLP=OFF -DWITH_LIBV4L=OFF -DWITH_CAP_IOS=OFF -DWITH_OBSENSOR=OFF
        -DWITH_IMGCODEC_GIF=OFF -DWITH_SPNG=OFF -DWITH_AVIF=OFF -DWITH_JPEGXL=OFF
        -DWITH_WAYLAND=OFF -DWITH_FLATBUFFERS=OFF -DWITH_TIMVX=OFF -DWITH_CANN=OFF)
    record "OpenCV $opencv_version" cmake "${args[@]}"
    cmake "${args[@]}"
}

ffmpeg_libraries() {
    echo "$1/libavformat.a;$1/libavcodec.a;$1/libswscale.a;$1/libavutil.a;$multiarch/libz.a"
}

# FFmpeg's package files add the system libraries a static link needs (-lz, -lm, -latomic). The
# root's libz.so and libm.so are absolute links that the cross linker cannot follow (it then
# quietly takes the static library), and its libatomic has no such link at all: link each to the
# root's shared library in the prefix, where the package files' -L makes the linker look first.
# zlib is built in: its static library is linked there instead.
link_system_libraries() {
    local names name shared
    names=$(sed -n 's/^Libs: //p' "$1"/pkgconfig/*.pc | grep -o -- '-l[a-z0-9_]*' | sort -u)
    for name in $names; do
        name=${name#-l}
        [ -e "$1/lib$name.a" ] && continue
        if [ "$name" = z ]; then
            ln -sf "$multiarch/libz.a" "$1/libz.a"
            continue
        fi
        shared=$(find "$multiarch" -maxdepth 1 -name "lib$name.so.[0-9]*" | sort | head -n 1)
        [ -n "$shared" ] || fail "finding the root's shared lib$name for FFmpeg's package files"
        ln -sf "$shared" "$1/lib$name.so"
    done
}

# The root's development packages whose static libraries are linked in, and what the package
# names of each: its version, its source package, its copyright paragraphs.
root_static_packages="libjpeg62-turbo-dev zlib1g-dev"
root_package_field() {
    dpkg-query --admindir="$sysroot/var/lib/dpkg" -W -f="\${$2}" "$1"
}

# The source package's name, without the version dpkg adds where it differs from the binary's.
root_source_package() {
    local source
    source=$(root_package_field "$1" source:Package)
    echo "${source:-$1}"
}

# Built-Using entries (", SOURCE (= VERSION)" each) of the root's static libraries.
root_built_using() {
    local package
    for package in $root_static_packages; do
        printf ', %s (= %s)' "$(root_source_package "$package")" \
            "$(root_package_field "$package" source:Version)"
    done
}

# Adds the Files and License paragraphs of the root's static libraries' Debian copyright files
# to copyright file $1, their paths under the source package's name.
add_root_copyrights() {
    local package source own=$1.own
    for package in $root_static_packages; do
        source=$(root_source_package "$package")
        mv "$own" "$own.old" 2>/dev/null || cp "$1" "$own.old"
        awk -v RS= -v ORS='\n\n' -v prefix="$source/" '
            /^Format: / { next }
            /^Files: / {
                n = split($0, lines, "\n"); out = ""; infiles = 1
                for (i = 1; i <= n; i++) {
                    line = lines[i]
                    if (i > 1 && line !~ /^ /) infiles = 0
                    if (infiles) {
                        head = (i == 1) ? "Files:" : ""
                        rest = (i == 1) ? substr(line, 7) : line
                        m = split(rest, paths, " "); line = head
                        for (j = 1; j <= m; j++) line = line " " prefix paths[j]
                    }
                    out = out (i > 1 ? "\n" : "") line
                }
                print out; next
            }
            { print }' "$sysroot/usr/share/doc/$package/copyright" >"$own.part"
        "$source_dir/debian/merge-copyright" "$own.old" "$own.part" >"$own" || return 1
        rm -f "$own.old" "$own.part"
    done
    mv "$own" "$1"
    grep -q "^Files: libjpeg-turbo/" "$1" && grep -q "^Files: zlib/" "$1"
}

# The root's libjpeg.a, with its one call without 64-bit file offsets (libjpeg-turbo's fopen()
# of /proc/cpuinfo, where it looks for NEON) made to fopen64(), as a build with
# -D_FILE_OFFSET_BITS=64 would call it.
static_libjpeg() {
    mkdir -p "$stage/lib"
    arm-linux-gnueabi-objcopy --redefine-sym fopen=fopen64 "$multiarch/libjpeg.a" \
        "$stage/lib/libjpeg.a"
    ! arm-linux-gnueabi-nm "$stage/lib/libjpeg.a" | grep -qE ' U (fopen|fseek|ftell|lseek|open|stat|fstat)$'
}

pc_version() {
    sed -n 's/^Version: *//p' "$1"
}

# libavcodec's default max_pixels becomes the program's frame bound (src/localclip.h), so that
# no decoder allocates a larger frame whatever a stream claims midway.
bound_frames() {
    local side area file=$1/libavcodec/options_table.h
    side=$(sed -n 's/^constexpr int largestFrameSide = \([0-9]*\);/\1/p' "$source_dir/src/localclip.h")
    [ -n "$side" ] || { echo "no largestFrameSide in src/localclip.h"; return 1; }
    area=$((side * side))
    grep -q '^{"max_pixels", .*{\.i64 = INT_MAX }' "$file" || { echo "no max_pixels in $file"; return 1; }
    sed -i "s/^\\({\"max_pixels\", .*{\\.i64 = \\)INT_MAX }/\\1$area }/" "$file"
    grep "max_pixels" "$file"
}

"$source_dir/scripts/setup.sh" cross media
command -v arm-linux-gnueabi-gcc >/dev/null \
    || fail "finding the cross compiler arm-linux-gnueabi-gcc (scripts/setup.sh cross)"
[ -f "$sysroot/.complete" ] || fail "finding the armel root $sysroot (scripts/make-sysroot.sh)"

cross_cc=$(toolchain_value CMAKE_C_COMPILER) || fail "reading $toolchain: $cross_cc"
cross_cflags=$(toolchain_value CMAKE_C_FLAGS_INIT) || fail "reading $toolchain: $cross_cflags"
write_sources
# Without the archive at hand, the index fetched last time still says what was built.
if ! private_apt apt-get update >"$apt_dir/update.log" 2>&1; then
    compgen -G "$apt_dir/state/lists/*_Sources*" >/dev/null \
        || { cat "$apt_dir/update.log" >&2; fail "reading Debian $suite's source index"; }
    echo "make-media.sh: Debian $suite's source index not updated; using the one fetched before" >&2
fi
ffmpeg_version=$(source_stanza ffmpeg | stanza_field Version)
opencv_version=$(source_stanza opencv | stanza_field Version)
[ -n "$ffmpeg_version" ] && [ -n "$opencv_version" ] \
    || fail "finding FFmpeg and OpenCV in Debian $suite's source index"
# A pin names the exact version to build: where the archive serves another (a suite keeps only
# its newest), stop rather than build something else.
check_pin() {
    [ -z "$2" ] || [ "$2" = "$3" ] || {
        echo "make-media.sh: $1 $2 is pinned, but Debian $suite serves $3" >&2
        exit 1
    }
}
check_pin ffmpeg "${CLIPVIEW_MEDIA_FFMPEG:-}" "$ffmpeg_version"
check_pin opencv "${CLIPVIEW_MEDIA_OPENCV:-}" "$opencv_version"
ffmpeg_revision=${ffmpeg_version##*-}
# What the prefix is made from, besides the sources: this script, the toolchain file, the frame
# bound, Debian's build flags and the root it builds against.
options=$(cat "${BASH_SOURCE[0]}" "$toolchain" "$source_dir/src/localclip.h" \
    "$source_dir/scripts/media-copyright.py")
options+=$(DEB_HOST_ARCH=armel DEB_BUILD_MAINT_OPTIONS="hardening=+all future=+lfs" dpkg-buildflags)
options+=$sysroot$(root_built_using)
key="ffmpeg $ffmpeg_version opencv $opencv_version options $(sha256sum <<<"$options" | cut -c1-16)"
echo "media stack for armel from Debian $suite: $key"
if [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$key" ]; then
    echo "already built: $prefix ($(du -sh "$prefix" | cut -f1))"
    exit 0
fi

started=$(date +%s)
rm -rf "$work" "$stage"
mkdir -p "$work/logs" "$downloads"
# Every file is checked against the SHA-256 sums of the index that apt checked against the
# archive's signature; dpkg-source checks them against the .dsc again and applies Debian's
# patches. OpenCV's contrib modules are unpacked only because Debian patches them; nothing of
# them is built.
step "fetch ffmpeg" fetch_source ffmpeg "$ffmpeg_version"
step "fetch opencv" fetch_source opencv "$opencv_version"
step "unpack ffmpeg" dpkg-source -x "$ffmpeg_dsc" "$work/ffmpeg"
step "unpack opencv" dpkg-source -x "$opencv_dsc" "$work/opencv"
rm -rf "$work/opencv/contrib"
step "bound frames" bound_frames "$work/ffmpeg"

mkdir -p "$work/ffmpeg-build"
cd "$work/ffmpeg-build"
step "configure ffmpeg" configure_ffmpeg "$work/ffmpeg"
grep -q "^License: LGPL version 2.1 or later" "$log_file" || fail "checking FFmpeg's licence"
unbuild_paths -i config.h
step "build ffmpeg" make -j "$jobs"
step "install ffmpeg" make install
cd "$source_dir"

step "static libjpeg" static_libjpeg
step "configure opencv" configure_opencv "$work/opencv" "$work/opencv-build"
unbuild_paths -i "$work/opencv-build/modules/core/version_string.inc"
# The build information names the builder's kernel (uname -r): keep the system's name alone.
sed -i 's/^\(" *Host: *[A-Za-z]*\) [^ ]*/\1/' "$work/opencv-build/modules/core/version_string.inc"
! grep -qF -e "$(uname -r)" -e "$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || echo /)" \
    "$work/opencv-build/modules/core/version_string.inc" \
    || fail "checking that OpenCV's build information names neither this kernel nor this commit"
# Where OpenCV's data files would be looked for at run time (clipview uses none): Debian's.
sed -i "s|^#define OPENCV_INSTALL_PREFIX .*|#define OPENCV_INSTALL_PREFIX \"/usr\"|" \
    "$work/opencv-build/opencv_data_config.hpp"
step "build opencv" cmake --build "$work/opencv-build" -j "$jobs"
step "install opencv" cmake --install "$work/opencv-build"
log_file=""
for library in "$stage"/lib/*.a; do
    ! grep -qaF -e "$work" -e "$stage" -e "$sysroot" -e "$source_dir" "$library" \
        || fail "checking that $(basename "$library") names no build folder"
done

# What the package names: the Debian versions, epoch included, OpenCV's notice, and under
# share/clipview-media what it was made from and the licences of the code built into the
# libraries (from Debian's copyright files, for the source files that were compiled).
doc=$stage/share/clipview-media
mkdir -p "$doc"
for package in ffmpeg opencv; do
    echo "$package $(dpkg-parsechangelog -l "$work/$package/debian/changelog" -S Version)"
done >"$stage/versions"
[ "$(cat "$stage/versions")" = "$(printf 'ffmpeg %s\nopencv %s' "$ffmpeg_version" "$opencv_version")" ] \
    || fail "checking the unpacked versions against the index"
install -D -m 644 "$work/opencv/COPYRIGHT" "$stage/share/licenses/opencv4/COPYRIGHT"
echo "ffmpeg (= $ffmpeg_version), opencv (= $opencv_version)$(root_built_using)" >"$doc/built-using"
{
    echo "The configure lines that built the static FFmpeg and OpenCV in this package, by"
    echo "clipview's scripts/make-media.sh. \$PREFIX is where they were installed, \$BUILD the"
    echo "folder holding the unpacked sources (ffmpeg, opencv) and build folders, \$SYSROOT the"
    echo "Debian 12 armel root, \$CLIPVIEW clipview's source. FFmpeg's libavcodec/options_table.h"
    echo "was changed after Debian's patches: $(grep -o '"max_pixels".*' "$work/ffmpeg/libavcodec/options_table.h")"
    echo
    cat "$work/configure"
} >"$doc/configure"
frame_side=$(sed -n 's/^constexpr int largestFrameSide = \([0-9]*\);/\1/p' "$source_dir/src/localclip.h")
{
    echo "This program carries parts of FFmpeg and OpenCV, linked statically. Their corresponding"
    echo "source is Debian's source packages below, with Debian's patches (debian/patches/series)"
    echo "applied by dpkg-source -x, and one change to FFmpeg after them: libavcodec's default"
    echo "max_pixels is the program's frame bound, $frame_side x $frame_side pixels, instead of INT_MAX."
    echo "Get them with \"apt-get source ffmpeg=VERSION opencv=VERSION\" from Debian $suite or"
    echo "Debian's snapshot archive; configure shows how they were built. clipview's own source,"
    echo "scripts/make-media.sh included, which fetches, patches and builds them and relinks the"
    echo "program (CMake preset armel-lean), is in clipview's source package or repository."
    echo
    describe_source ffmpeg
    echo
    describe_source opencv
    echo
    echo "libjpeg-turbo and zlib are linked in from the Debian 12 armel root's static libraries"
    echo "(libjpeg.a with its one fopen() call made to fopen64() by objcopy --redefine-sym):"
    for package in $root_static_packages; do
        echo "  $package $(root_package_field "$package" Version), from source package" \
            "$(root_source_package "$package")"
    done
    echo "Get their source with \"apt-get source SOURCE=VERSION\" from Debian bookworm."
} >"$doc/SOURCES"
step "copyright" python3 "$source_dir/scripts/media-copyright.py" "$doc/copyright" \
    "ffmpeg:$work/ffmpeg:$work/ffmpeg-build" "opencv:$work/opencv:$work/opencv-build"
step "copyright of the root's static libraries" add_root_copyrights "$doc/copyright"

# The package files name the folder they were installed into: make them name the prefix.
grep -rlF "$stage" "$stage/lib/pkgconfig" "$stage/lib/cmake" | xargs -r sed -i "s|$stage|$prefix|g"
link_system_libraries "$stage/lib"
echo "$key" >"$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
rm -rf "$work"

echo "media stack ready in $(($(date +%s) - started)) s: $prefix ($(du -sh "$prefix" | cut -f1))"
for library in "$prefix"/lib/*.a; do
    printf '   %-22s %6d KiB\n' "$(basename "$library")" $(($(stat -c %s "$library") / 1024))
done
exit 0
