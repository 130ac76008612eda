# Makes the Debian package from a finished build and checks what a user installs with it:
# its files, its fields, and Depends that name the run-time libraries and nothing to build with.
# Usage: cmake -DCPACK_CONFIG=... -DOUTPUT=... -DARCHITECTURE=... -DREADELF=... -DBINARY=...
#              -DMULTIARCH=... [-DROOT=...] -P check-deb.cmake
#   BINARY              the program built; every library it links (readelf's NEEDED) is looked
#                       up in the package database of ROOT (default: this machine), and
#                       Depends must name the package that holds it
#   GZIPPED             the manual page and changelog are installed gzipped
#   -DFORBIDDEN=a;b     package name prefixes Depends must not name (libraries built in)
#   -DCOPYRIGHT=a;b     patterns the package's copyright file must match
file(REMOVE_RECURSE "${OUTPUT}")
execute_process(COMMAND cpack --config "${CPACK_CONFIG}" -G DEB -B "${OUTPUT}"
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB packages "${OUTPUT}/clipview_*_${ARCHITECTURE}.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "Expected one clipview_<version>_${ARCHITECTURE}.deb in ${OUTPUT}, found: ${packages}")
endif()

function(expect what text pattern)
    if(NOT text MATCHES "${pattern}")
        message(FATAL_ERROR "${what}: no match for '${pattern}' in:\n${text}")
    endif()
endfunction()

execute_process(COMMAND dpkg-deb --field "${packages}" OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
# Every field, the first too, then starts after a newline.
string(PREPEND fields "\n")
expect("fields" "${fields}" "\nArchitecture: ${ARCHITECTURE}\n")
expect("fields" "${fields}" "\nSection: video\n")
expect("fields" "${fields}" "\nPriority: optional\n")
expect("fields" "${fields}" "\nDescription: [^\n]+\n [^\n]+")
execute_process(COMMAND ${READELF} -d "${BINARY}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "Shared library: \\[[^]\n]+\\]" needed "${dynamic}")
if(NOT needed)
    message(FATAL_ERROR "${BINARY} links no shared library:\n${dynamic}")
endif()
set(admindir "${ROOT}/var/lib/dpkg")
foreach(entry ${needed})
    string(REGEX REPLACE "^Shared library: \\[(.*)\\]$" "\\1" soname "${entry}")
    set(owner "")
    foreach(dir /usr/lib/${MULTIARCH} /lib/${MULTIARCH} /usr/lib /lib)
        if(NOT owner AND EXISTS "${ROOT}${dir}/${soname}")
            execute_process(COMMAND dpkg-query --admindir=${admindir} --search "${dir}/${soname}"
                OUTPUT_VARIABLE found RESULT_VARIABLE status ERROR_QUIET)
            if(status EQUAL 0 AND found MATCHES "^([^:, ]+)")
                set(owner "${CMAKE_MATCH_1}")
            endif()
        endif()
    endforeach()
    if(NOT owner)
        message(FATAL_ERROR "No package of ${ROOT}/ holds ${soname}, which ${BINARY} links")
    endif()
    string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${owner}")
    expect("Depends on ${soname}'s package" "${fields}"
        "\nDepends: ([^\n]*(, | \\| ))?${pattern} \\(>= [^)]+\\)")
    message(STATUS "${soname}: ${owner}")
endforeach()
if(fields MATCHES "\nDepends: [^\n]*-dev")
    message(FATAL_ERROR "Depends names a development package:\n${fields}")
endif()
foreach(prefix ${FORBIDDEN})
    if(fields MATCHES "\nDepends: ([^\n]*, )?${prefix}")
        message(FATAL_ERROR "Depends names ${prefix}*, which the binary carries itself:\n${fields}")
    endif()
endforeach()

execute_process(COMMAND dpkg-deb --contents "${packages}" OUTPUT_VARIABLE contents
    COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" files "${contents}")
string(REPLACE "\n" "" files "${files}")
if(GZIPPED)
    set(expected ./usr/bin/clipview ./usr/share/doc/clipview/README.md
        ./usr/share/doc/clipview/changelog.gz ./usr/share/doc/clipview/copyright
        ./usr/share/man/man1/clipview.1.gz)
else()
    set(expected ./usr/bin/clipview ./usr/share/doc/clipview/README.md
        ./usr/share/doc/clipview/copyright ./usr/share/man/man1/clipview.1)
endif()
if(NOT files STREQUAL expected)
    message(FATAL_ERROR "Package files: ${files}\nexpected: ${expected}")
endif()
if(COPYRIGHT)
    execute_process(COMMAND dpkg-deb --fsys-tarfile "${packages}"
        COMMAND tar -xO ./usr/share/doc/clipview/copyright
        OUTPUT_VARIABLE copyright COMMAND_ERROR_IS_FATAL ANY)
    foreach(pattern ${COPYRIGHT})
        expect("copyright" "${copyright}" "${pattern}")
    endforeach()
endif()
message(STATUS "${packages}: ${fields}")
