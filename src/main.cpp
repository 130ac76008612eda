#include "mainwindow.h"
#include "stopsignals.h"

#include <QApplication>

#include <opencv2/core/utility.hpp>

int main(int argc, char **argv)
{
    // The boards have one core. Elsewhere OpenCV's pool would wake a thread per core for
    // every frame's conversion: twice the CPU time, for a frame that one core converts in time.
    cv::setNumThreads(1);
    QApplication app(argc, argv);
    // Before the window, so that a stop asked for while the clip opens is not lost.
    StopSignals stopSignals;
    MainWindow window;
    QObject::connect(&stopSignals, &StopSignals::received, &window, &QWidget::close);
    window.show();
    return app.exec();
}
