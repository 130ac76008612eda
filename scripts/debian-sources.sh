# Sourced by the scripts that make armel roots. debian_sources_file [SUITE] writes this machine's
# own apt sources, less the security archive (which carries no armel), into a new temporary file
# and prints its name. With a SUITE other than the machine's own, the same archive and keyring
# name that suite alone.
debian_sources_file() {
    local file suite=${1:-} own
    own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ "$suite" != "$own" ] || suite=""
    if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
        file=$(mktemp --suffix=.sources)
        awk -v RS= -v ORS='\n\n' -v suite="$suite" '!/security/ {
            if (suite != "") sub(/Suites:[^\n]*/, "Suites: " suite); print }' \
            /etc/apt/sources.list.d/*.sources >"$file"
    else
        file=$(mktemp --suffix=.list)
        grep -hv security /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
            | awk -v suite="$suite" 'suite != "" && /^deb/ { $3 = suite } { print }' \
            | sort -u >"$file"
    fi
    echo "$file"
}

# missing_debs SOURCES ARCH PACKAGES... prints, one a line, the packages (with the essential set
# that mmdebstrap adds) whose files the archive does not serve for ARCH; nothing when all are
# there. It asks only for the files' headers (curl): seconds, nothing downloaded.
missing_debs() {
    local sources=$1 arch=$2 dir status=0
    shift 2
    dir=$(mktemp -d)
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    touch "$dir/status"
    local apt=(-o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
        -o "Dir::Etc::sourcelist=$sources" -o Dir::Etc::sourceparts=/nonexistent
        -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
        -o "Dir::State::status=$dir/status" -o Debug::NoLocking=1
        -o Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false)
    if apt-get "${apt[@]}" -qq update >"$dir/log" 2>&1; then
        local essential
        essential=$(/usr/lib/apt/apt-helper cat-file "$dir"/lists/*_Packages* \
            | awk '/^Package:/ { name = $2 } /^Essential: yes/ { print name }' | sort -u)
        # shellcheck disable=SC2086 # one word a package
        apt-get "${apt[@]}" -qq --print-uris install $essential "$@" >"$dir/uris" 2>"$dir/log" \
            || status=$?
        [ $status -ne 0 ] || tr -d "'" <"$dir/uris" \
            | awk '{ print "url = \"" $1 "\"\noutput = \"/dev/null\"" }' >"$dir/curl"
        [ $status -ne 0 ] || curl -sI -Z --parallel-max 32 --no-progress-meter -K "$dir/curl" \
            -w '%{http_code} %{url}\n' | awk '$1 != 200 { n = split($2, p, "/"); f = p[n]; gsub(/%2[bB]/, "+", f); gsub(/%7[eE]/, "~", f); gsub(/%3[aA]/, ":", f); print f " (" $1 ")" }' \
            | sort
    else
        status=$?
    fi
    [ $status -eq 0 ] || { cat "$dir/log" >&2; echo "apt could not resolve the package list"; }
    rm -rf "$dir"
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
