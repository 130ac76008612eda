#include "stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};
int pipeEnds[2] = {-1, -1};
bool delivering = false; // one StopSignals at a time reads the pipe
// Stop signals that the program was started with ignored (nohup, a shell's background job, a
// parent that means it) stay ignored, as in any Unix tool. Service managers start programs
// with SIGTERM at its default, so their stop still closes the window.
bool entrySeen = false;
bool ignoredAtEntry[3] = {false, false, false};

// Above the standard streams, so that no read of standard input or trace line meets the pipe.
int aboveStandardStreams(int descriptor)
{
    if (descriptor > STDERR_FILENO)
        return descriptor;
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(descriptor);
    return moved;
}

// A write() is all a signal handler may safely do here; the event loop does the rest.
extern "C" void notePending(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

// Without a pipe the defaults stay. The handlers are installed on every call: a platform
// plugin made in between may have put in its own (Qt's linuxfb ends the program with status 1
// on SIGINT and SIGTERM).
bool catching()
{
    if (!entrySeen) {
        entrySeen = true;
        for (int i = 0; i < 3; ++i) {
            struct sigaction current
            {
            };
            ignoredAtEntry[i] = ::sigaction(stopSignals[i], nullptr, &current) == 0
                && current.sa_handler == SIG_IGN;
        }
    }
    if (pipeEnds[0] < 0) {
        if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        pipeEnds[0] = aboveStandardStreams(pipeEnds[0]);
        pipeEnds[1] = aboveStandardStreams(pipeEnds[1]);
        if (pipeEnds[0] < 0 || pipeEnds[1] < 0) {
            for (int &end : pipeEnds) {
                if (end >= 0)
                    ::close(end);
                end = -1;
            }
            return false;
        }
    }
    struct sigaction action
    {
    };
    action.sa_handler = notePending;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < 3; ++i)
        ::sigaction(stopSignals[i], ignoredAtEntry[i] ? &ignore : &action, nullptr);
    return true;
}

} // namespace

void StopSignals::catchEarly()
{
    catching();
}

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (delivering || !catching())
        return;
    delivering = true;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::drain);
}

StopSignals::~StopSignals()
{
    if (!notifier)
        return;
    for (int i = 0; i < 3; ++i)
        std::signal(stopSignals[i], ignoredAtEntry[i] ? SIG_IGN : SIG_DFL);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
    delivering = false;
}

bool StopSignals::takePending()
{
    if (!notifier)
        return false;
    char bytes[16];
    bool pending = false;
    while (::read(pipeEnds[0], bytes, sizeof bytes) > 0)
        pending = true;
    return pending;
}

void StopSignals::drain()
{
    if (takePending())
        emit received();
}
