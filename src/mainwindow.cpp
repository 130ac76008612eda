#include "mainwindow.h"

#include "frameimage.h"
#include "localclip.h"
#include "standardstreams.h"
#include "ui_mainwindow.h"

#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <utility>

int k = 0;

namespace {

// Reads that may fail in a row on damaged frames before a tick takes it for the end.
const int skippableFrames = 8;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    ui->setupUi(this);
    // Deliberately unchecked: a source that did not open ends playback on the first tick.
    openLocalClip(capture, "test.AVI");
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::getframe()
{
    ++k;
    writeTraceLine(k);

    readNextFrame();
    if (!frame.data) {
        retire(timer);
        // Older timers reach the end too; left running they would tick forever.
        retire(qobject_cast<QTimer *>(sender()));
    }

    // The label's pixmap shares the image's pixels. Letting go of it first lets this frame
    // be written over the last one instead of into a new buffer.
    ui->label->clear();
    image = screenImage(frame, std::move(image), screenFormat(screen()));
    ui->label->setPixmap(QPixmap::fromImage(image));
}

void MainWindow::readNextFrame()
{
    try {
        // A frame that fails to decode is skipped; the reader goes on with the next one. One
        // that a decoder refused for its size ends playback, whatever comes after it.
        std::string refused;
        for (int read = 0; read <= skippableFrames && refused.empty(); ++read) {
            capture >> frame;
            refused = takeRefusedFrame();
            if (frame.data)
                break;
        }
        if (refused.empty())
            refused = frameTooLarge(frame.cols, frame.rows);
        if (!refused.empty())
            endAfterReadError(refused);
    } catch (const std::exception &error) {
        endAfterReadError(error.what());
    } catch (...) {
        endAfterReadError("an unknown error");
    }
}

void MainWindow::endAfterReadError(std::string why)
{
    std::replace(why.begin(), why.end(), '\n', ' ');
    while (!why.empty() && why.back() == ' ')
        why.pop_back();
    std::cerr << "test.AVI: reading stopped: " << why << std::endl;
    // Past a throw the reader's state is unknown: the clip ends here, as at its end.
    frame.release();
    capture.release();
}

void MainWindow::retire(QTimer *ticking)
{
    if (!ticking)
        return;
    ticking->stop();
    ticking->deleteLater();
}

void MainWindow::on_pushButton_clicked()
{
    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(getframe()));
    timer->start(25);
}
