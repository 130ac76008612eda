#!/usr/bin/env bash
# Makes a board on which clipview is measured beside the players people use on such boards:
# scripts/make-board.sh's board of CLIPVIEW_BOARD_ARCH and CLIPVIEW_SUITE, made by that same
# script into a folder of its own, with ffmpeg, mplayer and GStreamer's fbdevsink added to its
# root. The default boards and their folders stay as they are.
# Usage: scripts/make-peers-board.sh [CLIPVIEW_DEB]   (default: make-board.sh's choice)
#   CLIPVIEW_BOARD_DIR  the folder (default build/board-peers-ARCH-SUITE)
#   CLIPVIEW_KERNEL_DIR for armel, a board folder whose kernel is taken when it was made from
#                       the same inputs (default: the default board's, build/board); make-board.sh
#                       checks that and builds it when not
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
source "$source_dir/scripts/board-folder.sh"
out=$(realpath -m "${CLIPVIEW_BOARD_DIR:-$source_dir/build/board-peers-$board_arch-$board_suite}")
kernel_dir=$(realpath -m "${CLIPVIEW_KERNEL_DIR:-$source_dir/build/board}")
# Each player with what it needs to decode MPEG-4, MJPEG and H.264 and to show on /dev/fb0.
peers=ffmpeg,mplayer,gstreamer1.0-tools,gstreamer1.0-plugins-base,gstreamer1.0-plugins-good
peers+=,gstreamer1.0-plugins-bad,gstreamer1.0-libav
mkdir -p "$out"

if [ "$board_arch" = armel ] && [ ! -f "$out/zImage" ] && [ -f "$kernel_dir/zImage.inputs" ]; then
    echo "== make-peers-board: the kernel of $kernel_dir"
    cp "$kernel_dir"/{zImage,zImage.inputs,versatile-pb.plain.dtb} "$out/"
fi
# make-board.sh remakes the root when its own inputs change; a change of the players does too.
[ "$(cat "$out/peers" 2>/dev/null)" = "$peers" ] || rm -f "$out/root.ext4.inputs"

# make-board.sh's recipe as it is, with the players among the packages mmdebstrap installs.
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
cat >"$shim/mmdebstrap" <<SHIM
#!/bin/sh
exec /usr/bin/mmdebstrap --include=$peers "\$@"
SHIM
chmod 755 "$shim/mmdebstrap"
PATH=$shim:$PATH CLIPVIEW_BOARD_DIR=$out "$source_dir/scripts/make-board.sh" "$@"
echo "$peers" >"$out/peers"
echo "== make-peers-board: $out, with $peers"
