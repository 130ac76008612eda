#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QImage>
#include <QMainWindow>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE
class Ui_MainWindow;

// Ticks of all playback timers together since the program started.
extern int k;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void getframe();
    void on_pushButton_clicked();

private:
    Ui_MainWindow *ui;
    cv::VideoCapture capture;
    cv::Mat frame;
    QTimer *timer = nullptr;
    QImage image;
};

#endif // MAINWINDOW_H
