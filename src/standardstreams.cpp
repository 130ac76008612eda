#include "standardstreams.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool traceLost = false;

} // namespace

void keepStandardStreamsOpen()
{
    // Lowest first: open() takes the lowest free descriptor, which is then the closed one.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF)
            ::open("/dev/null", O_RDWR);
    }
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
