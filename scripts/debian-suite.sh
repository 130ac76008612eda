# Sourced by scripts/package.sh and scripts/check-source.sh. export_suite_source SOURCE TREE
# SUITE copies the source as committed or changed, without build output, from SOURCE into TREE
# (made anew), and makes it the source for that Debian release: the top changelog entry names
# the suite and its version gets +debN (1.0+deb12); its date stays, and with it
# SOURCE_DATE_EPOCH. Debian 12's source keeps the newest policy and lintian it knows.
export_suite_source() {
    local source_dir=$1 tree=$2 suite=$3 number
    case "$suite" in
    bookworm) number=12 ;;
    trixie) number=13 ;;
    *) echo "export_suite_source: unknown suite '$suite' (bookworm, trixie)" >&2; return 2 ;;
    esac
    rm -rf "$tree"
    mkdir -p "$tree"
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard \
        | xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh \
        | tar --null -T - -cf -) | tar -C "$tree" -xf -
    sed -i -e "1s/^clipview (\([^)]*\)) [a-z-]*;/clipview (\1+deb$number) $suite;/" \
        -e "3i\\  * Built for Debian $number ($suite)." "$tree/debian/changelog"
    if [ "$suite" = bookworm ]; then
        # Debian 12's lintian knows policy 4.6.2 at most, and not yet the field dpkg 1.21.3 added.
        sed -i 's/^Standards-Version: .*/Standards-Version: 4.6.2/' "$tree/debian/control"
        printf '%s\n' "# dpkg knows Static-Built-Using since 1.21.3; Debian 12's lintian does not yet." \
            "unknown-field Static-Built-Using" >>"$tree/debian/clipview-lean.lintian-overrides"
    fi
}
