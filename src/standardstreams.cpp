#include "standardstreams.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool traceLost = false;

} // namespace

bool keepStandardStreamsOpen()
{
    static const char *const names[] = {"input", "output", "error"};
    // Lowest first: open() takes the lowest free descriptor, which is then the closed one.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (::open("/dev/null", O_RDWR) == descriptor)
            continue;
        // Standard error may be the one that is closed; then nothing can be said.
        const int error = errno;
        std::cerr << "clipview: standard " << names[descriptor]
                  << " is closed and /dev/null cannot be opened in its place: "
                  << std::strerror(error) << std::endl;
        return false;
    }
    return true;
}

void writeTraceLine(int tick)
{
    errno = 0;
    std::cout << tick << "get frame" << std::endl;
    if (std::cout.good())
        return;
    const int error = errno;
    std::cout.clear(); // the next line is tried again: the device may have room by then
    if (traceLost)
        return;
    traceLost = true;
    std::cerr << "clipview: the trace cannot be written to standard output: "
              << (error ? std::strerror(error) : "write failed") << std::endl;
}

int exitStatusAfter(int loopStatus)
{
    return loopStatus == 0 && traceLost ? 1 : loopStatus;
}
