# A Debian package of the program: `cpack` in a build folder makes clipview_<version>_<arch>.deb.
# Its Depends come from dpkg-shlibdeps on the binary that was built, for the architecture it
# was built for.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clipview)
set(CPACK_PACKAGE_VENDOR "clipview developers")
set(CPACK_PACKAGE_CONTACT "clipview maintainers <maintainers@users.noreply.c-seed-f6bf0dcc.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "plays one video file frame by frame in a small Qt window")
set(CPACK_PACKAGE_DESCRIPTION "clipview plays the file test.AVI of its working directory, one frame
per 25 ms tick, in a Qt widgets window, and prints a numbered trace line per
tick on standard output so that scripts can check a playback. It is made for
small ARM boards that draw on the Linux framebuffer (-platform linuxfb), and
runs on a desktop as well.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# Debian keeps manual pages and changelogs compressed; gzip -n leaves out the time and name,
# so the same page gives the same bytes. debhelper compresses them itself, and installs the
# changelog from debian/, so the source package's build turns this off.
option(CLIPVIEW_GZIP_DOCS "Install the manual page and changelog gzipped, for the CPack package" ON)
if(CLIPVIEW_GZIP_DOCS)
    foreach(page IN ITEMS docs/clipview.1 debian/changelog)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${page})
    endforeach()
    execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/clipview.1
        OUTPUT_FILE ${PROJECT_BINARY_DIR}/clipview.1.gz COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/debian/changelog
        OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES README.md ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION share/doc/clipview)
    install(FILES ${PROJECT_BINARY_DIR}/clipview.1.gz DESTINATION share/man/man1)
else()
    install(FILES README.md DESTINATION share/doc/clipview)
    install(FILES docs/clipview.1 DESTINATION share/man/man1)
endif()
if(CLIPVIEW_MEDIA_PREFIX)
    # FFmpeg and OpenCV are part of the binary: the copyright file names them and their versions.
    file(READ LICENSE CLIPVIEW_LICENSE)
    file(READ "${CLIPVIEW_MEDIA_PREFIX}/share/licenses/opencv4/COPYRIGHT" CLIPVIEW_OPENCV_NOTICE)
    string(STRIP "${CLIPVIEW_OPENCV_NOTICE}" CLIPVIEW_OPENCV_NOTICE)
    string(REGEX REPLACE "\n([^\n])" "\n    \\1" CLIPVIEW_OPENCV_NOTICE "${CLIPVIEW_OPENCV_NOTICE}")
    file(STRINGS "${CLIPVIEW_MEDIA_PREFIX}/versions" versions)
    foreach(line IN LISTS versions)
        if(line MATCHES "^(ffmpeg|opencv) (.+)$")
            string(TOUPPER "${CMAKE_MATCH_1}" library)
            set(CLIPVIEW_${library}_VERSION "${CMAKE_MATCH_2}")
        endif()
    endforeach()
    configure_file(cmake/bundled-copyright.in copyright @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION share/doc/clipview)
else()
    install(FILES LICENSE DESTINATION share/doc/clipview RENAME copyright)
endif()

if(CMAKE_CROSSCOMPILING)
    # The build machine's dpkg knows neither the target's architecture name nor its
    # libraries: ask the target root, whose package database records both.
    find_program(CLIPVIEW_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
    execute_process(COMMAND ${CLIPVIEW_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE}
                            -qDEB_HOST_ARCH
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    set(CPACK_CLIPVIEW_SYSROOT "${CMAKE_SYSROOT}")
    set(CPACK_CLIPVIEW_BINARY "${PROJECT_BINARY_DIR}/src/clipview")
    set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/TargetDepends.cmake")
else()
    execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
