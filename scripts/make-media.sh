#!/usr/bin/env bash
# Builds the board's media stack from Debian 12's own source packages: FFmpeg and OpenCV, static,
# for armel (the project's toolchain file and armel root), with only the parts clipview uses.
# Usage: scripts/make-media.sh [PREFIX]   (default: build/media-armel)
#   CLIPVIEW_MEDIA_JOBS   parallel jobs (default: every core)
#   CLIPVIEW_SYSROOT      the armel root (default: build/sysroot-armel)
# The prefix is made anew exactly when Debian publishes another version of either source package
# or the options below change; otherwise the finished one is kept.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(realpath -ms "${1:-$source_dir/build/media-armel}")
sysroot=$(realpath -ms "${CLIPVIEW_SYSROOT:-$source_dir/build/sysroot-armel}")
jobs=${CLIPVIEW_MEDIA_JOBS:-$(nproc)}
toolchain=$source_dir/cmake/arm-linux-gnueabi.cmake
downloads=$source_dir/build/media-src
work=$prefix.work
stage=$prefix.partial
multiarch=$sysroot/usr/lib/arm-linux-gnueabi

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

# The version of a source package that apt-get source fetches, from its .dsc file's name.
source_version() {
    local dsc
    dsc=$(apt-get source --print-uris "$1" 2>/dev/null | grep -o "[^ ]*\.dsc " | head -n 1) || true
    [ -n "$dsc" ] || fail "finding Debian's $1 source package (is there a deb-src entry?)"
    dsc=${dsc%.dsc }
    echo "${dsc#"$1"_}"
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

# The demuxers of the formats clipview reads, and concat and hls, which it refuses: with them the
# tests show the refusal. --cpu=armv5te rather than arm926ej-s, whose -mcpu would mark the
# binary ARMv5TEJ; the boards' baseline is ARMv5TE.
configure_ffmpeg() {
    "$1/configure" --prefix="$stage" --enable-cross-compile --target-os=linux --arch=arm \
        --cc="$cross_cc" --cross-prefix=arm-linux-gnueabi- --sysroot="$sysroot" \
        --extra-cflags="$cross_cflags -mtune=arm926ej-s" \
        --extra-cflags="-ffunction-sections -fdata-sections" \
        --cpu=armv5te --enable-armv5te --disable-armv6 --disable-armv6t2 --disable-armv8 \
        --disable-vfp --disable-vfpv3 --disable-neon --disable-setend \
        --enable-static --disable-shared --enable-pic --disable-debug --disable-doc \
        --disable-programs --disable-network --disable-autodetect --disable-everything \
        --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc \
        --enable-avformat --enable-avcodec --enable-swscale --enable-zlib --enable-protocol=file \
        --enable-demuxer=avi,matroska,mov,mpegts,mpegps,mpegvideo,flv,asf,nut,ogg \
        --enable-demuxer=h264,hevc,mjpeg,m4v,ivf,yuv4mpegpipe,gif,image_jpeg_pipe,image_png_pipe \
        --enable-demuxer=concat,hls \
        --enable-decoder=mjpeg,mpeg4,h263,msmpeg4v1,msmpeg4v2,msmpeg4v3,h264,hevc \
        --enable-decoder=mpeg1video,mpeg2video,ffv1,rawvideo,cinepak,huffyuv,ffvhuff \
        --enable-decoder=png,gif,theora,vp8,vp9 \
        --enable-parser=mjpeg,mpeg4video,h263,h264,hevc,mpegvideo,png,gif,vp3,vp8,vp9
}

# Every optional part of OpenCV off, except FFmpeg (the prefix's, handed over in the order a
# static link needs) and libjpeg, with which OpenCV's own AVI reader decodes MJPEG.
configure_opencv() {
    local lib=$stage/lib pc=$stage/lib/pkgconfig
    cmake -S "$1" -B "$2" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCLIPVIEW_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_LIST=core,imgproc,imgcodecs,videoio \
        -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF \
        -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DINSTALL_C_EXAMPLES=OFF \
        -DOPENCV_GENERATE_PKGCONFIG=OFF -DCPU_BASELINE= -DCPU_DISPATCH= \
        -DWITH_CAROTENE=OFF -DCV_TRACE=OFF -DOPENCV_ENABLE_NONFREE=OFF \
        -DWITH_FFMPEG=ON -DVIDEOIO_ENABLE_PLUGINS=OFF -DHAVE_FFMPEG=ON \
        -DFFMPEG_INCLUDE_DIRS="$stage/include" \
        -DFFMPEG_LIBRARIES="$(ffmpeg_libraries "$lib")" \
        -DFFMPEG_libavformat_VERSION="$(pc_version "$pc/libavformat.pc")" \
        -DFFMPEG_libavcodec_VERSION="$(pc_version "$pc/libavcodec.pc")" \
        -DFFMPEG_libswscale_VERSION="$(pc_version "$pc/libswscale.pc")" \
        -DFFMPEG_libavutil_VERSION="$(pc_version "$pc/libavutil.pc")" \
        -DWITH_JPEG=ON -DBUILD_JPEG=OFF -DJPEG_INCLUDE_DIR="$sysroot/usr/include" \
        -DJPEG_LIBRARY="$multiarch/libjpeg.so.62" \
        -DBUILD_ZLIB=OFF -DZLIB_INCLUDE_DIR="$sysroot/usr/include" \
        -DZLIB_LIBRARY="$multiarch/libz.so.1" \
        -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF \
        -DWITH_OPENEXR=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF \
        -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF \
        -DWITH_GSTREAMER=OFF -DWITH_V4L=OFF -DWITH_1394=OFF -DWITH_GPHOTO2=OFF -DWITH_XINE=OFF \
        -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_OPENGL=OFF -DWITH_VTK=OFF -DWITH_OPENCL=OFF \
        -DWITH_VA=OFF -DWITH_VA_INTEL=OFF -DWITH_CUDA=OFF -DWITH_IPP=OFF -DWITH_TBB=OFF \
        -DWITH_OPENMP=OFF -DWITH_PTHREADS_PF=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF \
        -DWITH_PROTOBUF=OFF -DWITH_ITT=OFF -DWITH_QUIRC=OFF -DWITH_ADE=OFF -DWITH_ONNX=OFF \
        -DWITH_OPENVX=OFF -DWITH_HALIDE=OFF -DWITH_INF_ENGINE=OFF -DWITH_NGRAPH=OFF \
        -DWITH_LIBREALSENSE=OFF -DWITH_OPENNI=OFF -DWITH_OPENNI2=OFF -DWITH_PVAPI=OFF \
        -DWITH_ARAVIS=OFF -DWITH_XIMEA=OFF -DWITH_UEYE=OFF -DWITH_MFX=OFF -DWITH_VULKAN=OFF \
        -DWITH_CLP=OFF -DWITH_LIBV4L=OFF -DWITH_CAP_IOS=OFF -DWITH_OBSENSOR=OFF \
        -DWITH_IMGCODEC_GIF=OFF -DWITH_SPNG=OFF
}

ffmpeg_libraries() {
    echo "$1/libavformat.a;$1/libavcodec.a;$1/libswscale.a;$1/libavutil.a;$multiarch/libz.so.1"
}

# FFmpeg's package files add the system libraries a static link needs (-lz, -lm, -latomic). The
# root's libz.so and libm.so are absolute links that the cross linker cannot follow (it then
# quietly takes the static library), and its libatomic has no such link at all: link each to the
# root's shared library in the prefix, where the package files' -L makes the linker look first.
link_system_libraries() {
    local names name shared
    names=$(sed -n 's/^Libs: //p' "$1"/pkgconfig/*.pc | grep -o -- '-l[a-z0-9_]*' | sort -u)
    for name in $names; do
        name=${name#-l}
        [ -e "$1/lib$name.a" ] && continue
        shared=$(find "$multiarch" -maxdepth 1 -name "lib$name.so.[0-9]*" | sort | head -n 1)
        [ -n "$shared" ] || fail "finding the root's shared lib$name for FFmpeg's package files"
        ln -sf "$shared" "$1/lib$name.so"
    done
}

pc_version() {
    sed -n 's/^Version: *//p' "$1"
}

"$source_dir/scripts/setup.sh" cross media
command -v arm-linux-gnueabi-gcc >/dev/null \
    || fail "finding the cross compiler arm-linux-gnueabi-gcc (scripts/setup.sh cross)"
[ -f "$sysroot/.complete" ] || fail "finding the armel root $sysroot (scripts/make-sysroot.sh)"

cross_cc=$(toolchain_value CMAKE_C_COMPILER) || fail "reading $toolchain: $cross_cc"
cross_cflags=$(toolchain_value CMAKE_C_FLAGS_INIT) || fail "reading $toolchain: $cross_cflags"
ffmpeg_version=$(source_version ffmpeg)
opencv_version=$(source_version opencv)
# What the prefix is made from, besides the sources: the options below, the toolchain file and
# the root it builds against.
options=$(declare -f configure_ffmpeg configure_opencv ffmpeg_libraries link_system_libraries)
options+=$(cat "$toolchain")
options+=$sysroot
key="ffmpeg $ffmpeg_version opencv $opencv_version options $(sha256sum <<<"$options" | cut -c1-16)"
echo "media stack for armel: $key"
if [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$key" ]; then
    echo "already built: $prefix ($(du -sh "$prefix" | cut -f1))"
    exit 0
fi

started=$(date +%s)
rm -rf "$work" "$stage"
mkdir -p "$work/logs" "$downloads"
# apt checks the files against the archive's signed indices, dpkg-source against the .dsc, and
# applies Debian's patches. OpenCV's contrib modules are unpacked only because Debian patches
# them; nothing of them is built.
step "fetch sources" sh -c "cd '$downloads' && apt-get source --download-only ffmpeg opencv"
step "unpack ffmpeg" dpkg-source -x "$downloads/ffmpeg_${ffmpeg_version#*:}.dsc" "$work/ffmpeg"
step "unpack opencv" dpkg-source -x "$downloads/opencv_${opencv_version#*:}.dsc" "$work/opencv"
rm -rf "$work/opencv/contrib"

mkdir -p "$work/ffmpeg-build"
cd "$work/ffmpeg-build"
step "configure ffmpeg" configure_ffmpeg "$work/ffmpeg"
grep -q "^License: LGPL version 2.1 or later" "$log_file" || fail "checking FFmpeg's licence"
step "build ffmpeg" make -j "$jobs"
step "install ffmpeg" make install
cd "$source_dir"

step "configure opencv" configure_opencv "$work/opencv" "$work/opencv-build"
step "build opencv" cmake --build "$work/opencv-build" -j "$jobs"
step "install opencv" cmake --install "$work/opencv-build"

# What the package's copyright file names: the Debian versions, epoch included, and OpenCV's
# notice.
log_file=""
for package in ffmpeg opencv; do
    echo "$package $(dpkg-parsechangelog -l "$work/$package/debian/changelog" -S Version)"
done >"$stage/versions"
install -D -m 644 "$work/opencv/COPYRIGHT" "$stage/share/licenses/opencv4/COPYRIGHT"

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
