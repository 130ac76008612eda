#include "mainwindow.h"

#include <QApplication>

#include <opencv2/core/utility.hpp>

int main(int argc, char **argv)
{
    // The boards have one core. Elsewhere OpenCV's pool would wake a thread per core for
    // every frame's conversion: twice the CPU time, for a frame that one core converts in time.
    cv::setNumThreads(1);
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
