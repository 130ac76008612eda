# Sourced by scripts/lean-source.sh and scripts/lean-build.sh. scripts/make-media.sh and
# scripts/make-qt.sh stay the one place that says how the lean flavour's FFmpeg, OpenCV and Qt
# are fetched, checked, patched, configured and built. Each falls into two parts at the line that
# sets the build machine up (scripts/setup.sh): its definitions (settings and functions) before
# it, its steps after it. script_part SCRIPT definitions|steps FILE writes one part into FILE, to
# be sourced; replacing a definition in between (fetching, say) changes how the steps get there,
# not what they do.
script_part() {
    local script=$1 part=$2 file=$3 marker='"$source_dir/scripts/setup.sh" cross media'
    [ "$(grep -cF "$marker" "$script")" -eq 1 ] || {
        echo "$script: not one line $marker, where its steps start" >&2
        return 1
    }
    awk -v marker="$marker" -v part="$part" '
        index($0, marker) == 1 { steps = 1; next }
        (part == "steps") == (steps == 1) { print }' "$script" >"$file"
}

# The source package's components, each a folder of its tree, from Debian's source package
# files: component_of FILE prints the component a file of the archive becomes (ffmpeg,
# ffmpeg-debian, opencv-contrib, ...), or nothing for one the package does not carry (the .dsc,
# the upstream signature). $1 is the component the source package's orig tarball becomes.
component_of() {
    case $2 in
    *.orig.tar.*.asc | *.dsc) ;;
    *.orig.tar.*) echo "$1" ;;
    *.orig-*.tar.*) local name=${2##*.orig-} && echo "$1-${name%%.tar.*}" ;;
    *.debian.tar.*) echo "$1-debian" ;;
    *) echo "component_of: unknown source file $2" >&2 && return 1 ;;
    esac
}
