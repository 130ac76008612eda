# Read by cpack for a cross build: Depends from dpkg-shlibdeps run inside the target root, so
# that it sees the libraries and the package database of the architecture the binary is for.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR CPACK_DEBIAN_PACKAGE_DEPENDS)
    return()
endif()

set(root "${CPACK_CLIPVIEW_SYSROOT}")
if(NOT EXISTS "${root}/usr/bin/dpkg-shlibdeps" OR NOT EXISTS "${root}/var/lib/dpkg/status")
    message(FATAL_ERROR "${root} has no package database or dpkg-dev: run scripts/make-sysroot.sh")
endif()
if(NOT EXISTS "${CPACK_CLIPVIEW_BINARY}")
    message(FATAL_ERROR "Build clipview before packaging it: ${CPACK_CLIPVIEW_BINARY} is missing")
endif()

# dpkg-shlibdeps wants a debian/control in its working folder, even an empty one. The folder is
# mounted at the root's /mnt in a mount namespace of its own, so the root itself is not written.
string(RANDOM LENGTH 8 tag)
set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps-${tag}")
file(MAKE_DIRECTORY "${work}/debian")
file(TOUCH "${work}/debian/control")
file(COPY "${CPACK_CLIPVIEW_BINARY}" DESTINATION "${work}")

execute_process(
    COMMAND unshare --mount --map-root-user --propagation private /bin/sh -ec
        "mount --bind \"$1\" \"$2/mnt\" && chroot \"$2\" /bin/sh -c 'cd /mnt && dpkg-shlibdeps -O -e clipview'"
        sh "${work}" "${root}"
    OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE status)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps in ${root} failed (${status}): ${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
