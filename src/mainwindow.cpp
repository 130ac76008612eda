#include "mainwindow.h"

#include "frameimage.h"
#include "ui_mainwindow.h"

#include <QPixmap>
#include <QTimer>

#include <iostream>
#include <string>
#include <utility>

int k = 0;

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    ui->setupUi(this);
    // Deliberately unchecked: a source that did not open ends playback on the first tick.
    capture = cv::VideoCapture(std::string("test.AVI"));
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::getframe()
{
    ++k;
    std::cout << k << "get frame" << std::endl;

    capture >> frame;
    if (!frame.data) {
        if (timer)
            timer->stop();
        // Older timers reach the end too; left running they would tick forever.
        if (auto *ticking = qobject_cast<QTimer *>(sender()))
            ticking->stop();
    }

    // The label's pixmap shares the image's pixels. Letting go of it first lets this frame
    // be written over the last one instead of into a new buffer.
    ui->label->clear();
    image = screenImage(frame, std::move(image), screenFormat(screen()));
    ui->label->setPixmap(QPixmap::fromImage(image));
}

void MainWindow::on_pushButton_clicked()
{
    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(getframe()));
    timer->start(25);
}
