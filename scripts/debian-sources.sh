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
