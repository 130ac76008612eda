#include "codereadahead.h"
#include "mainwindow.h"
#include "standardstreams.h"
#include "stopsignals.h"

#include <QApplication>

#include <opencv2/core/utility.hpp>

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
