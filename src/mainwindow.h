#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QImage>
#include <QMainWindow>
#include <QPointer>

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include <string>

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
    // Reads the next frame that decodes into `frame`; leaves it empty at the end.
    void readNextFrame();
    // Ends playback after a read that threw or gave a frame too large to show, saying why on
    // standard error.
    void endAfterReadError(std::string why);
    // Stops `ticking` for good and frees it.
    static void retire(QTimer *ticking);

    Ui_MainWindow *ui;
    cv::VideoCapture capture;
    cv::Mat frame;
    QPointer<QTimer> timer; // the newest; null once it is freed
    QImage image;
};

#endif // MAINWINDOW_H
