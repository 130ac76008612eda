#!/usr/bin/env bash
# Benchmarks of the frame path, phase by phase, through the program's own functions.
#   scripts/bench.sh [--json FILE] [framebench options]
#       wall time per phase on this machine, beside one plain BGR to BGRA pass
#   scripts/bench.sh --armel [--lean] [--json FILE] [armbench options]
#       instructions per phase on the boards' CPU (qemu-arm -cpu arm926 with the insncount
#       plugin) on a 32-bit and a 16-bit screen, counted twice over, and each conversion of a
#       640x480 frame alone; fails when the two runs differ by more than 1 %. --lean counts the
#       build with FFmpeg and OpenCV built in (preset armel-lean); --platform P counts on P only
#   scripts/bench.sh --neon armhf|arm64
#       the NEON conversions on that port (CLIPVIEW_SUITE, default Debian 12): neonbench, built
#       in the port's cross build root (scripts/package.sh makes it), checks them against the
#       exact colours and the word-wise loops, then counts instructions a pixel of each
#       conversion of a 640x480 frame beside swscale's and OpenCV's, under qemu-arm -cpu
#       cortex-a15 or qemu-aarch64 -cpu cortex-a53 with the insncount plugin
#   scripts/bench.sh --board [--json FILE] [--seconds N]
#       the steady tick on the emulated board, with QEMU modelling a 500 and a 250 MIPS core;
#       on a board of its own (CLIPVIEW_BOARD_DIR, default build/board-debian) with the
#       Debian-linked package, so that scripts/board.sh's board stays as it was
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
    echo "bench.sh: $*" >&2
    exit 1
}

build() {
    local preset=$1 log
    shift
    log=$(cmake --preset "$preset" 2>&1 && cmake --build --preset "$preset" -j "$(nproc)" --target "$@" 2>&1) \
        || { echo "$log" >&2; echo "bench.sh: the $preset build failed" >&2; exit 1; }
}

# The plugin's one header comes from Debian's qemu source package, unpacked outside the tree.
fetch_plugin_header() {
    local headers=build/qemu-src
    compgen -G "$headers/*/include/qemu/qemu-plugin.h" >/dev/null && return
    mkdir -p "$headers"
    (
        cd "$headers"
        compgen -G 'qemu_*.orig.tar.*' >/dev/null || apt-get source --download-only qemu
        tar -xf qemu_*.orig.tar.* --wildcards '*/include/qemu/qemu-plugin.h'
    )
}

if [ "${1:-}" = --board ]; then
    shift
    # The cross-built framebench links to Debian's OpenCV, which only the Debian-linked package
    # brings onto a board.
    images=${CLIPVIEW_BOARD_DIR:-build/board-debian}
    scripts/setup.sh cross board \
        || die "installing the cross and board tools failed: run scripts/setup.sh cross board" \
            "as root (or with sudo) and see apt's message above"
    [ -f build/sysroot-armel/.complete ] || scripts/make-sysroot.sh \
        || die "making the armel root failed (see above); mend it and run scripts/make-sysroot.sh"
    build armel clipview framebench
    rm -f build/packages/clipview_*_armel.deb
    scripts/package.sh armel >/dev/null \
        || die "scripts/package.sh armel failed (see above); mend it and run it again"
    packages=(build/packages/clipview_*_armel.deb)
    [ -f "${packages[0]}" ] || die "scripts/package.sh armel made no build/packages/clipview_*_armel.deb"
    CLIPVIEW_BOARD_DIR=$images scripts/make-board.sh "${packages[0]}" \
        || die "making the board in $images failed (see above); mend it and run" \
            "CLIPVIEW_BOARD_DIR=$images scripts/make-board.sh ${packages[0]}"
    build dev boardbench
    exec build/dev/bench/boardbench --images "$images" --guest build/armel/bench/framebench "$@"
fi
if [ "${1:-}" = --neon ]; then
    port=${2:-}
    suite=${CLIPVIEW_SUITE:-bookworm}
    case "$port" in
    armhf) qemu=(qemu-arm -cpu cortex-a15) triplet=arm-linux-gnueabihf ;;
    arm64) qemu=(qemu-aarch64 -cpu cortex-a53) triplet=aarch64-linux-gnu ;;
    *) die "--neon takes armhf or arm64" ;;
    esac
    root=$(realpath -m "${CLIPVIEW_ROOTS:-build/roots}/$suite-cross-$port")
    [ -f "$root/.complete" ] || CLIPVIEW_SUITE=$suite scripts/package.sh "$port" >/dev/null
    scripts/setup.sh bench package
    fetch_plugin_header
    build dev insncount
    out=build/neonbench-$suite-$port
    # Configured as the package is, by debhelper for the port, with the tree at the root's /build
    # (bound with what is mounted inside it, such as a board being made).
    unshare --mount --pid --fork --map-root-user --propagation private sh -ec '
        mount --rbind "$1" "$2/build"
        mount -t proc proc "$2/proc"
        chroot "$2" sh -ec "cd /build && dpkg-architecture -a$3 -c dh_auto_configure -B$4 \
            --buildsystem=cmake -- -DCLIPVIEW_BUILD_BENCH=ON -DBUILD_TESTING=OFF \
            && cmake --build $4 -j$5 --target neonbench"' sh \
        "$PWD" "$root" "$port" "$out" "$(nproc)" >"$out.log" 2>&1 \
        || { tail -n 30 "$out.log" >&2; die "building neonbench for $port failed ($out.log)"; }
    # qemu reads the guest's files under the root, but an absolute link (Debian's alternatives
    # for BLAS and LAPACK) points out of it: the guest preloads those libraries by their place
    # in the root instead.
    preload=$(cd "$root/usr/lib/$triplet" && for link in *.so.*; do
        target=$(readlink "$link") || continue
        case "$target" in /etc/alternatives/*) ;; *) continue ;; esac
        resolved=$(readlink "$root$target")
        [ -n "$resolved" ] && printf '%s:' "$resolved"
    done)
    counts=$out/counts
    "${qemu[@]}" -L "$root" ${preload:+-E "LD_PRELOAD=${preload%:}"} \
        -plugin "build/dev/bench/insncount/insncount.so,out=$counts" "$out/bench/neonbench" \
        2> >(grep -v '^\[swscaler' >&2)
    # The phases, as neonbench marks them: 640 x 480 = 307200 pixels each.
    awk -v port="$port" -v cpu="${qemu[2]}" '
        BEGIN {
            split("Y'"'"'CbCr 4:2:0 to B,G,R|NEON|swscale|OpenCV cvtColor|" \
                  "B,G,R to RGB32|NEON|word-wise|OpenCV cvtColor|" \
                  "B,G,R to RGB16|NEON|word-wise|OpenCV cvtColor", name, "|")
            printf "\nInstructions a pixel, one 640x480 frame, %s (%s):\n", port, cpu
        }
        $1 >= 8 && $1 <= 16 {
            i = $1 - 8; group = int(i / 3)
            if (i % 3 == 0) printf "  %s\n", name[group * 4 + 1]
            printf "    %-16s %6.2f\n", name[group * 4 + 2 + i % 3], $2 / 307200
        }
        $1 == "threads" && $2 != 1 { print "more than one thread ran: the counts are not exact"; exit 1 }
    ' "$counts"
    exit 0
fi

if [ "${1:-}" != --armel ]; then
    scripts/setup.sh
    build dev framebench
    exec build/dev/bench/framebench "$@"
fi
shift

scripts/setup.sh cross bench
# Any root with the board's libraries will do: a finished one is not made anew.
[ -f build/sysroot-armel/.complete ] || scripts/make-sysroot.sh
fetch_plugin_header
preset=armel
if [ "${1:-}" = --lean ]; then
    shift
    preset=armel-lean
    scripts/make-media.sh
fi
build dev armbench insncount
build "$preset" framebench
exec build/dev/bench/armbench --guest "build/$preset/bench/framebench" \
    --plugin build/dev/bench/insncount/insncount.so --sysroot build/sysroot-armel "$@"
