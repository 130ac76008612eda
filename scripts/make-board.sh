#!/usr/bin/env bash
# Makes the emulated board that scripts/board.sh boots, all from Debian's packages, and the
# QEMU command line that boots it (qemu.args, with qemu-share.args for the clips share):
#   armel  QEMU's versatilepb (ARM926EJ-S): a kernel built from linux-source with
#          board/kernel.config, its device tree, and an armel root with clipview's package
#   armhf  QEMU's virt with a Cortex-A15, arm64 QEMU's virt with a Cortex-A53: a root of the
#          port with clipview's package, Debian's own kernel for the port (linux-image-armmp,
#          linux-image-arm64) and its initramfs; virtio disk, screen (virtio-gpu, whose
#          framebuffer emulation is /dev/fb0) and tablet
# Each part is remade only when what it is made from changes.
# Usage: scripts/make-board.sh [CLIPVIEW_DEB]   (default: the newest clipview package of the
# board's port and suite in build/packages, as scripts/package.sh makes them; for armel the
# newest clipview-lean or clipview one)
# CLIPVIEW_BOARD_ARCH (armel, the default, armhf or arm64) and CLIPVIEW_SUITE (bookworm, the
# default, or trixie) choose the board; CLIPVIEW_BOARD_DIR names its folder (default build/board
# for armel on Debian 12, else build/board-ARCH-SUITE); CLIPVIEW_BOARD_JOBS the armel kernel
# build's parallel jobs (default: every core).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/board-folder.sh"
out=$board_dir
jobs=${CLIPVIEW_BOARD_JOBS:-$(nproc)}
suite=$board_suite
arch=$board_arch
case "$suite" in
bookworm) number=12 ;;
trixie) number=13 ;;
esac
# Each release's kernel source package, and where its tree puts the board's device tree.
case "$suite" in
bookworm) kernel=linux-source-6.1 dtb=arch/arm/boot/dts/versatile-pb.dtb ;;
trixie) kernel=linux-source-6.12 dtb=arch/arm/boot/dts/arm/versatile-pb.dtb ;;
*)
    echo "make-board: unknown CLIPVIEW_SUITE '$suite' (known: bookworm, trixie)" >&2
    exit 2
    ;;
esac
kernel_source=/usr/src/$kernel.tar.xz
if [ "$arch" = armel ] && [ ! -f "$kernel_source" ]; then
    echo "make-board: no $kernel_source; install it with: apt-get install $kernel" \
        "(CLIPVIEW_SUITE=$suite scripts/setup.sh board installs it)" >&2
    exit 1
fi
package=${1:-}
if [ -z "$package" ]; then
    candidates=()
    patterns=("$source_dir"/build/packages/clipview{-lean,}_*_armel.deb)
    [ "$arch" = armel ] || patterns=("$source_dir"/build/packages/clipview_*+deb${number}_"$arch".deb)
    for candidate in "${patterns[@]}"; do
        [ -f "$candidate" ] && candidates+=("$candidate")
    done
    [ ${#candidates[@]} -eq 0 ] || package=$(ls -t "${candidates[@]}" | head -1)
fi
if [ ! -f "$package" ]; then
    echo "make-board: no clipview package${package:+ at $package}; make one with:" >&2
    if [ "$arch" = armel ]; then
        echo "  scripts/package.sh armel-lean    (or armel, for the Debian-linked one)" >&2
    else
        echo "  CLIPVIEW_SUITE=$suite scripts/package.sh $arch" >&2
    fi
    echo "  or name one: scripts/make-board.sh PATH/clipview_VERSION_$arch.deb" >&2
    exit 1
fi
package=$(realpath "$package")
mkdir -p "$out"
out=$(cd "$out" && pwd -P) # the kernel's configuration runs in its own tree

step() { echo "== make-board: $*"; }
size_of() { du -sh "$1" | cut -f1; }

# The hash of a part's inputs: its own function's text, then the named files.
inputs_hash() {
    local function=$1
    shift
    { declare -f "$function"; cat "$@"; } | sha256sum | cut -d' ' -f1
}
up_to_date() { [ -f "$1.inputs" ] && [ "$(cat "$1.inputs")" = "$2" ] && [ -e "$1" ]; }
timed() {
    local started=$SECONDS
    "$@"
    step "$1 took $((SECONDS - started)) s"
}

make_kernel() {
    local tree=$out/kernel/$kernel objects=$out/kernel/objects
    local make=(make -C "$tree" O="$objects" ARCH=arm CROSS_COMPILE=arm-linux-gnueabi-)
    if [ ! -f "$tree/.extracted" ]; then
        step "unpacking $kernel_source"
        rm -rf "$out/kernel"
        mkdir -p "$out/kernel"
        tar -xf "$kernel_source" -C "$out/kernel"
        touch "$tree/.extracted"
    fi
    mkdir -p "$objects"
    step "configuring: versatile_defconfig + board/kernel.config"
    (cd "$tree" && ARCH=arm CROSS_COMPILE=arm-linux-gnueabi- scripts/kconfig/merge_config.sh \
        -O "$objects" arch/arm/configs/versatile_defconfig "$source_dir/board/kernel.config" \
        >"$objects/merge.log")
    # Kconfig drops what it cannot satisfy; a board without its disk or screen is no use.
    local wanted
    while read -r wanted; do
        grep -qxF "$wanted" "$objects/.config" || { echo "kernel config lacks: $wanted" >&2; exit 1; }
    done < <(grep -E '^(CONFIG_|# CONFIG_)' "$source_dir/board/kernel.config")
    step "compiling the kernel with $jobs jobs (a first build takes some 13 min of CPU)"
    "${make[@]}" -j "$jobs" zImage dtbs >"$objects/build.log" 2>&1 \
        || { tail -20 "$objects/build.log" >&2; exit 1; }
    cp "$objects/arch/arm/boot/zImage" "$out/zImage.new"
    cp "$objects/$dtb" "$out/versatile-pb.plain.dtb"
    mv "$out/zImage.new" "$out/zImage"
}

# QEMU hands the board no entropy, and Qt 5 blocks in getrandom() at start until there is some:
# a fixed seed in the device tree makes the kernel's pool ready at boot.
make_device_tree() {
    local seed
    seed=$(echo "clipview emulated board" | sha256sum | cut -c1-64 | sed 's/../& /g')
    cp "$out/versatile-pb.plain.dtb" "$out/versatile-pb.dtb.new"
    fdtput -t bx "$out/versatile-pb.dtb.new" /chosen rng-seed $seed
    mv "$out/versatile-pb.dtb.new" "$out/versatile-pb.dtb"
}

if [ "$arch" = armel ]; then
    kernel_hash=$(inputs_hash make_kernel "$source_dir/board/kernel.config" \
        <(echo "$suite $kernel $dtb"; stat -c '%s %Y' "$kernel_source"))
    if up_to_date "$out/zImage" "$kernel_hash"; then
        step "kernel up to date: $out/zImage"
    else
        timed make_kernel
        echo "$kernel_hash" >"$out/zImage.inputs"
    fi
    step "kernel: $out/zImage ($(size_of "$out/zImage"))"

    tree_hash=$(inputs_hash make_device_tree "$out/versatile-pb.plain.dtb")
    up_to_date "$out/versatile-pb.dtb" "$tree_hash" \
        || { make_device_tree && echo "$tree_hash" >"$out/versatile-pb.dtb.inputs"; }
    step "device tree: $out/versatile-pb.dtb, rng-seed of $(fdtget -t bx "$out/versatile-pb.dtb" /chosen rng-seed | wc -w) bytes"
fi

# The virt boards boot Debian's own kernel for the port, from their root's package.
kernel_package=""
case "$arch" in
armhf) kernel_package=linux-image-armmp ;;
arm64) kernel_package=linux-image-arm64 ;;
esac

# fontconfig takes its caches for valid only while each font folder's modification time,
# nanoseconds included, is the one they were made for, and mke2fs -d keeps whole seconds: the
# board would rescan its fonts and rewrite the caches at the first start after every boot. So the
# folders keep whole seconds, and the caches are made for them on the emulated core.
font_cache_hook() {
    cat <<'HOOK'
for folder in "$1"/usr/share/fonts "$1"/usr/local/share/fonts; do
    [ -d "$folder" ] || continue
    find "$folder" -type d -exec sh -c 'for d; do touch -m -d "@$(stat -c %Y "$d")" "$d"; done' sh {} +
done
if [ -x "$1/usr/bin/fc-cache" ]; then chroot "$1" fc-cache -s -f || exit 1; fi
HOOK
}

# A runtime root: clipview's package with what its Depends name, a shell's tools, a font; /usr
# merged by symlinks as debootstrap does, not by the usrmerge package and the Perl it needs. The
# ext4 image is made inside mmdebstrap's hook, where the files belong to root even when
# mmdebstrap runs without root rights (in a user namespace), from a copy that leaves out the
# /proc, /sys and /dev that mmdebstrap has mounted there.
make_root() {
    local sources mode=unshare
    [ "$(id -u)" -eq 0 ] && mode=root
    source "$source_dir/scripts/debian-sources.sh"
    sources=$(debian_sources_file)
    # This machine's entries name its own release; the board's may be a later one.
    [ "$suite" = bookworm ] || sed -i -E "s/\bbookworm(-[a-z]+)?\b/$suite\1/g" "$sources"
    mkdir -p "$out/apt-cache" "$out/tmp"
    rm -f "$out/root.ext4.new"
    CLIPVIEW_ROOT_IMAGE=$out/root.ext4.new TMPDIR=$out/tmp mmdebstrap --variant=minbase \
        --arch="$arch" --mode="$mode" --format=null \
        --include="busybox,fontconfig,fonts-dejavu-core${kernel_package:+,kmod,initramfs-tools,$kernel_package}" \
        --include="$package" \
        --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
        --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
        --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
        --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/etc/initramfs-tools/hooks"
            echo MODULES=list >"$1/etc/initramfs-tools/conf.d/clipview-board"' \
        --essential-hook="upload '$source_dir/board/initramfs-hook' /etc/initramfs-tools/hooks/clipview-board" \
        --essential-hook='chmod 755 "$1/etc/initramfs-tools/hooks/clipview-board"' \
        --setup-hook="sync-in '$out/apt-cache' /var/cache/apt/archives" \
        --customize-hook="sync-out /var/cache/apt/archives '$out/apt-cache'" \
        --customize-hook="upload '$source_dir/board/init' /sbin/clipview-board-init" \
        --customize-hook='chmod 755 "$1/sbin/clipview-board-init"; mkdir -p "$1/clips"' \
        --customize-hook='echo board >"$1/etc/hostname"' \
        --customize-hook="$(font_cache_hook)" \
        --customize-hook='if chroot "$1" dpkg-query -W -f="\${Package}\n" \
            | grep -E -- "-dev$|^gcc(-[0-9]+)?$|^g\+\+|^cpp|^xserver"; then echo "not a runtime root" >&2; exit 1; fi' \
        --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*' \
        --customize-hook='[ -z "$(ls "$1"/boot/vmlinuz-* 2>/dev/null)" ] || {
            cp "$1"/boot/vmlinuz-* "$CLIPVIEW_ROOT_IMAGE.vmlinuz"
            cp "$1"/boot/initrd.img-* "$CLIPVIEW_ROOT_IMAGE.initrd"; rm -f "$1"/boot/*; }' \
        --customize-hook='tree=$CLIPVIEW_ROOT_IMAGE.tree; rm -rf "$tree"
            cp -a --one-file-system "$1" "$tree" && megabytes=$(du -sm "$tree" | cut -f1)
            echo "$megabytes" >"$CLIPVIEW_ROOT_IMAGE.files"
            mke2fs -q -t ext4 -L board -d "$tree" "$CLIPVIEW_ROOT_IMAGE" $((megabytes * 5 / 4 + 64))M
            status=$?; rm -rf "$tree"; exit $status' \
        "$suite" /dev/null "$sources"
    rm -f "$sources"
    mv "$out/root.ext4.new.files" "$out/root.files"
    if [ -n "$kernel_package" ]; then
        mv "$out/root.ext4.new.vmlinuz" "$out/vmlinuz"
        mv "$out/root.ext4.new.initrd" "$out/initrd.img"
    fi
    mv "$out/root.ext4.new" "$out/root.ext4"
}

# The package by what it holds, not by its bytes, which carry the time cpack made it.
package_contents() { dpkg-deb -f "$package" && dpkg-deb --fsys-tarfile "$package" | tar -xO; }
root_hash=$(inputs_hash make_root "$source_dir/board/init" "$source_dir/board/initramfs-hook" \
    <(package_contents) <(echo "$arch") "$source_dir/scripts/debian-sources.sh" \
    <(declare -f font_cache_hook))
if up_to_date "$out/root.ext4" "$root_hash"; then
    step "root up to date: $out/root.ext4"
else
    step "making the root with $(basename "$package")"
    timed make_root
    echo "$root_hash" >"$out/root.ext4.inputs"
fi
step "root: $out/root.ext4 ($(cat "$out/root.files" 2>/dev/null || echo ?) MiB of files;" \
    "image $(du -h --apparent-size "$out/root.ext4" | cut -f1), $(size_of "$out/root.ext4") used)"

# How QEMU boots this board: its program, the machine and core in words, then one argument a
# line; {images} stands for this folder, {share} for
# the folder the board sees at /clips (qemu-share.args, added when there is one). snapshot=on:
# the board writes to its root, the image stays as it was made; id=root lets
# "-set drive.root.throttling.iops-read=N" make it a slow disk.
command_line="console=ttyAMA0 root=/dev/sda rw rootwait video=640x480-16 init=/sbin/clipview-board-init"
case "$arch" in
armel)
    printf '%s\n' qemu-system-arm "versatilepb, ARM926EJ-S" -M versatilepb -cpu arm926 \
        -kernel '{images}/zImage' -dtb '{images}/versatile-pb.dtb' \
        -drive 'id=root,if=scsi,format=raw,snapshot=on,file={images}/root.ext4' \
        -usb -device usb-tablet,id=tablet -append "$command_line" >"$out/qemu.args"
    printf '%s\n' -fsdev 'local,id=clips,security_model=none,readonly=on,path={share}' \
        -device virtio-9p-pci,fsdev=clips,mount_tag=clips >"$out/qemu-share.args"
    ;;
armhf | arm64)
    program=qemu-system-arm cpu=cortex-a15 model=Cortex-A15
    [ "$arch" = armhf ] || program=qemu-system-aarch64 cpu=cortex-a53 model=Cortex-A53
    command_line="console=ttyAMA0 root=/dev/vda rw rootwait quiet init=/sbin/clipview-board-init"
    # The virt machine's virtio-mmio is a legacy transport unless told otherwise, and
    # Linux's virtio-gpu and virtio-input take only the modern one.
    printf '%s\n' "$program" "virt, $model" -M virt -cpu "$cpu" \
        -global virtio-mmio.force-legacy=false \
        -kernel '{images}/vmlinuz' -initrd '{images}/initrd.img' \
        -drive 'id=root,if=none,format=raw,snapshot=on,file={images}/root.ext4' \
        -device virtio-blk-device,drive=root -device virtio-gpu-device,xres=640,yres=480 \
        -device virtio-tablet-device,id=tablet -device virtio-rng-device -nic none \
        -append "$command_line" >"$out/qemu.args"
    printf '%s\n' -fsdev 'local,id=clips,security_model=none,readonly=on,path={share}' \
        -device virtio-9p-device,fsdev=clips,mount_tag=clips >"$out/qemu-share.args"
    ;;
esac
echo "$arch $suite" >"$out/port"
# The framebuffer's depth, and the smallest memory (MB) the board's kernel boots in with room for
# clipview: versatilepb's PL111 at 16 bits and a kernel of the project's own; virtio-gpu's 32
# bits and Debian's generic kernel for the port, which with its initramfs needs far more.
if [ "$arch" = armel ]; then
    echo 16 >"$out/screen-bits"
    echo 24 >"$out/smallest-memory"
else
    echo 32 >"$out/screen-bits"
    echo 128 >"$out/smallest-memory"
fi
dpkg-deb -f "$package" Package >"$out/package"
step "QEMU: $(head -1 "$out/qemu.args"), $(sed -n 2p "$out/qemu.args"), $arch, $suite"
