#include "mainwindow.h"
#include "stopsignals.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Before the window, so that a stop asked for while the clip opens is not lost.
    StopSignals stopSignals;
    MainWindow window;
    QObject::connect(&stopSignals, &StopSignals::received, &window, &QWidget::close);
    window.show();
    return app.exec();
}
