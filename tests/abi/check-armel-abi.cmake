# Checks that a binary is built for Debian armel: ARMv5TE, EABI with soft-float argument
# passing. Run with -DREADELF=... -DBINARY=...
foreach(variable READELF BINARY)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} not given")
    endif()
endforeach()

execute_process(COMMAND ${READELF} -A ${BINARY} OUTPUT_VARIABLE attributes RESULT_VARIABLE failed)
execute_process(COMMAND ${READELF} -h ${BINARY} OUTPUT_VARIABLE header RESULT_VARIABLE failed2)
execute_process(COMMAND ${READELF} --dyn-syms -W ${BINARY} OUTPUT_VARIABLE symbols
    RESULT_VARIABLE failed3)
if(failed OR failed2 OR failed3)
    message(FATAL_ERROR "readelf could not read ${BINARY}")
endif()

if(NOT attributes MATCHES "Tag_CPU_arch: v5TE\n")
    message(FATAL_ERROR "not built for ARMv5TE:\n${attributes}")
endif()
if(attributes MATCHES "Tag_ABI_VFP_args")
    message(FATAL_ERROR "passes floating-point arguments in VFP registers:\n${attributes}")
endif()
if(NOT header MATCHES "Flags:[^\n]*Version5 EABI, soft-float ABI")
    message(FATAL_ERROR "not a soft-float EABI binary:\n${header}")
endif()
# A file call with 32-bit offsets fails on files of 2 GiB or more, and its stat on file systems
# with 64-bit inode numbers: every one imported must be the 64-bit one.
set(narrow "")
foreach(call stat lstat fstat fstatat open openat __open_2 __openat_2 creat fopen freopen tmpfile
        readdir scandir alphasort glob fcntl lseek ftruncate truncate mmap pread pwrite preadv
        pwritev fseeko ftello fgetpos fsetpos statfs fstatfs statvfs fstatvfs getrlimit setrlimit
        posix_fadvise posix_fallocate sendfile lockf mkstemp ftw nftw)
    if(symbols MATCHES " UND ${call}(@[^\n]*)?\n")
        list(APPEND narrow ${call})
    endif()
endforeach()
if(narrow)
    message(FATAL_ERROR "imports file calls with 32-bit offsets: ${narrow}")
endif()
message(STATUS "${BINARY}: ARMv5TE, EABI5, soft-float ABI, 64-bit file offsets")
