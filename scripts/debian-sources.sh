# Sourced by the scripts that make armel roots. debian_sources_file writes this machine's own
# apt sources, less the security archive (which carries no armel), into a new temporary file
# and prints its name.
debian_sources_file() {
    local file
    if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
        file=$(mktemp --suffix=.sources)
        awk -v RS= -v ORS='\n\n' '!/security/' /etc/apt/sources.list.d/*.sources >"$file"
    else
        file=$(mktemp --suffix=.list)
        grep -hv security /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null >"$file"
    fi
    echo "$file"
}

# debian_suite_sources_file SUITE writes the same archive and keyring for another release of
# Debian (its main archive only) into a new temporary file and prints its name.
debian_suite_sources_file() {
    local file
    file=$(mktemp --suffix=.sources)
    awk -v RS= -v ORS='\n\n' -v suite="$1" '/(^|\n)Types:[^\n]*deb( |\n|$)/ && !/security/ {
        sub(/Types:[^\n]*/, "Types: deb"); sub(/Suites:[^\n]*/, "Suites: " suite); print; exit }' \
        /etc/apt/sources.list.d/*.sources >"$file"
    [ -s "$file" ] || { echo "no deb822 apt sources to take the archive from" >&2; return 1; }
    echo "$file"
}
