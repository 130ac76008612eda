#include "codereadahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

extern "C" char __executable_start;
extern "C" char etext;

// A large binary (the lean one carries FFmpeg, OpenCV and Qt) runs a small part of its code to
// start: read-ahead around each first use would read most of it before the first pixels.
void readCodeOnlyAsUsed()
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(&__executable_start) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(&etext);
    madvise(reinterpret_cast<void *>(start), end - start, MADV_RANDOM);
}
