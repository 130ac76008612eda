# Checks that a binary is built for Debian armel: ARMv5TE, EABI with soft-float argument
# passing, and 64-bit file offsets (a clip over 2 GiB cannot even be stat()ed with 32-bit ones).
# Run with -DREADELF=... -DBINARY=... [-DTIME_BITS=64] (where the target's ABI has 64-bit
# time_t, the 32-bit-time calls are refused too).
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

# Fails when the binary imports any of `calls`: lines of undefined symbols read
# "  Num: Value Size Type Bind Vis UND name@VERSION (n)".
function(refuse_imports what flag)
    string(REPLACE ";" "|" pattern "${ARGN}")
    string(REGEX MATCHALL " UND (${pattern})(@[^\n]*|\n)" found "${symbols}")
    if(found)
        string(REPLACE ";" "\n" found "${found}")
        message(FATAL_ERROR "imports ${what} (build with ${flag}):\n${found}")
    endif()
endfunction()

# glibc's calls that take or give file offsets or sizes, in their 32-bit-offset forms; the
# 64-bit forms end in 64 (stat64, open64, fcntl64, or __stat64_time64 with 64-bit time_t too).
refuse_imports("file calls with 32-bit offsets" -D_FILE_OFFSET_BITS=64
    stat fstat lstat fstatat __xstat __fxstat __lxstat __fxstatat open openat __open_2
    __openat_2 creat fopen freopen tmpfile fseeko ftello fgetpos fsetpos lseek pread pwrite
    preadv pwritev readdir readdir_r scandir scandirat alphasort versionsort glob globfree fcntl
    lockf mmap truncate ftruncate posix_fadvise posix_fallocate fallocate sendfile statfs
    fstatfs statvfs fstatvfs getrlimit setrlimit prlimit mkstemp mkostemp mkstemps mkostemps
    ftw nftw getdirentries)
set(summary "ARMv5TE, EABI5, soft-float ABI, 64-bit file offsets")
if(TIME_BITS EQUAL 64)
    # With 64-bit time_t the calls that take a time or a struct stat have forms of their own
    # (__clock_gettime64, __stat64_time64, __ioctl_time64...).
    refuse_imports("time calls with 32-bit time_t" -D_TIME_BITS=64
        time clock_gettime clock_getres clock_nanosleep gettimeofday settimeofday nanosleep
        localtime localtime_r gmtime gmtime_r mktime timegm ctime ctime_r difftime select pselect
        ppoll utime utimes futimens utimensat timer_settime timer_gettime timerfd_settime
        timerfd_gettime recvmsg sendmsg setsockopt getsockopt ioctl stat64 fstat64 lstat64
        fstatat64 fcntl64 sem_timedwait pthread_cond_timedwait pthread_mutex_timedlock)
    string(APPEND summary ", 64-bit time_t")
endif()
message(STATUS "${BINARY}: ${summary}")
