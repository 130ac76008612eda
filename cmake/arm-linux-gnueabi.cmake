# Cross build for Debian armel: 32-bit ARM, ARMv5TE, EABI with soft-float argument passing.
# The sysroot comes from scripts/make-sysroot.sh; CLIPVIEW_SYSROOT names another one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CLIPVIEW_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-armel" CACHE PATH
    "Debian armel root to build against")
get_filename_component(CLIPVIEW_SYSROOT "${CLIPVIEW_SYSROOT}" ABSOLUTE)
# CMake's compiler checks configure projects of their own: hand them the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CLIPVIEW_SYSROOT)
if(NOT EXISTS "${CLIPVIEW_SYSROOT}/usr/include")
    message(FATAL_ERROR "No armel sysroot at ${CLIPVIEW_SYSROOT}: run scripts/make-sysroot.sh")
endif()

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_SYSROOT "${CLIPVIEW_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
# The oldest core the boards have: ARMv5TE without a floating-point unit.
set(clipview_arm_flags "-march=armv5te -mfloat-abi=soft")
# 64-bit file offsets, as dpkg-buildflags sets them with lfs: with 32-bit ones stat() of a clip
# over 2 GiB fails with EOVERFLOW. 64-bit time_t only where the root's libraries have it too
# (Debian 13 on, or a root that names no version, as testing does): Debian 12's Qt takes
# 32-bit time_t.
string(APPEND clipview_arm_flags " -D_LARGEFILE_SOURCE -D_FILE_OFFSET_BITS=64")
set(clipview_root_version "")
if(EXISTS "${CLIPVIEW_SYSROOT}/usr/lib/os-release")
    file(STRINGS "${CLIPVIEW_SYSROOT}/usr/lib/os-release" clipview_root_version
        REGEX "^VERSION_ID=")
endif()
string(REGEX REPLACE "[^0-9]" "" clipview_root_version "${clipview_root_version}")
set(CLIPVIEW_TIME_BITS 32)
if(clipview_root_version STREQUAL "" OR clipview_root_version GREATER_EQUAL 13)
    string(APPEND clipview_arm_flags " -D_TIME_BITS=64")
    set(CLIPVIEW_TIME_BITS 64)
endif()
set(CMAKE_C_FLAGS_INIT "${clipview_arm_flags}")
# -Wno-psabi: GCC's notes that passing some std types changed in GCC 7.1 only matter across
# objects built by different compilers; the program is built and linked as a whole.
set(CMAKE_CXX_FLAGS_INIT "${clipview_arm_flags} -Wno-psabi")
# Libraries in the sysroot name their dependencies by plain soname.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${CLIPVIEW_SYSROOT}/usr/lib/arm-linux-gnueabi:${CLIPVIEW_SYSROOT}/lib/arm-linux-gnueabi")

set(CMAKE_FIND_ROOT_PATH "${CLIPVIEW_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CLIPVIEW_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${CLIPVIEW_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${CLIPVIEW_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The lean board build takes FFmpeg and OpenCV from a static prefix (scripts/make-media.sh)
# instead of the root's shared libraries: find_package and pkg-config find them there first.
# The prefix's package files name their own absolute paths, which the root must not prefix.
if(CLIPVIEW_MEDIA_PREFIX)
    get_filename_component(CLIPVIEW_MEDIA_PREFIX "${CLIPVIEW_MEDIA_PREFIX}" ABSOLUTE)
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CLIPVIEW_MEDIA_PREFIX)
    if(NOT EXISTS "${CLIPVIEW_MEDIA_PREFIX}/.complete")
        message(FATAL_ERROR "No media stack at ${CLIPVIEW_MEDIA_PREFIX}: run scripts/make-media.sh")
    endif()
    list(PREPEND CMAKE_FIND_ROOT_PATH "${CLIPVIEW_MEDIA_PREFIX}")
    set(OpenCV_DIR "${CLIPVIEW_MEDIA_PREFIX}/lib/cmake/opencv4")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
    set(ENV{PKG_CONFIG_LIBDIR} "${CLIPVIEW_MEDIA_PREFIX}/lib/pkgconfig")
endif()

# CTest runs every test on the target's instruction set.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -cpu arm926 -L "${CLIPVIEW_SYSROOT}")
