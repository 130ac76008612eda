#include "mainwindow.h"
#include "standardstreams.h"
#include "stopsignals.h"

#include <QApplication>

#include <opencv2/core/utility.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

extern "C" char __executable_start;
extern "C" char etext;

namespace {

// The program's code is read from storage as it first runs. Read-ahead around each first use
// would read far more of a large binary than its start runs: read only the pages it touches.
void readCodeOnlyAsUsed()
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(&__executable_start) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(&etext);
    madvise(reinterpret_cast<void *>(start), end - start, MADV_RANDOM);
}

} // namespace

int main(int argc, char **argv)
{
    readCodeOnlyAsUsed();
    // First the descriptors, so that no file opened later becomes standard output or error:
    // rather no start than a trace or a stop signal on a borrowed descriptor.
    if (!keepStandardStreamsOpen())
        return 1;
    StopSignals::catchEarly();
    // The boards have one core. Elsewhere OpenCV's pool would wake a thread per core for
    // every frame's conversion: twice the CPU time, for a frame that one core converts in time.
    cv::setNumThreads(1);
    QApplication app(argc, argv);
    StopSignals stopSignals;
    MainWindow window;
    if (stopSignals.takePending())
        return 0; // told to stop before there was a window to close
    QObject::connect(&stopSignals, &StopSignals::received, &window, &QWidget::close);
    window.show();
    return exitStatusAfter(app.exec());
}
