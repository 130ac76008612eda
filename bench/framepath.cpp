#include "framepath.h"

#include "frameimage.h"
#include "localclip.h"
#include "mainwindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QWindow>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>

namespace {

QtMessageHandler forwardMessage = nullptr;

void dropSizeHintWarning(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text == "This plugin does not support propagateSizeHints()")
        return;
    forwardMessage(type, context, text);
}

// What the event loop does once a tick has changed the label: the window paints it, and a
// framebuffer platform (linuxfb, vnc) then composes its screen, which the painting asked for.
void paintPending()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

bool showsPicture(const QLabel *label)
{
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    return !label->pixmap(Qt::ReturnByValue).isNull();
#else
    return label->pixmap() && !label->pixmap()->isNull();
#endif
}

} // namespace

void showExposed(QWidget &window)
{
    window.show();
    while (!window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // How often the loop above ran depends on time. Whatever it left pending goes now, not
    // into the first frame measured.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void silenceSizeHintWarnings()
{
    forwardMessage = qInstallMessageHandler(dropSizeHintWarning);
}

int playFramePath(PhaseMeter &meter)
{
    MainWindow ticking;
    showExposed(ticking);
    auto *tickLabel = ticking.findChild<QLabel *>("label");
    // A second window whose label paints what the phases make, as the ticking one does.
    MainWindow phased;
    showExposed(phased);
    auto *phasedLabel = phased.findChild<QLabel *>("label");

    // Opened, and the image made in the screen's format, as the window does it.
    cv::VideoCapture capture;
    openLocalClip(capture, "test.AVI");
    const QImage::Format format = screenFormat(phased.screen());
    cv::Mat frame;
    QImage image;
    cv::Mat reference;
    int frames = 0;
    for (;;) {
        meter.begin(Phase::Decode);
        capture >> frame;
        if (!frame.data) {
            meter.cancel(Phase::Decode); // the read that finds the end
            break;
        }
        meter.end(Phase::Decode);

        meter.begin(Phase::Tick);
        QMetaObject::invokeMethod(&ticking, "getframe", Qt::DirectConnection);
        paintPending();
        meter.end(Phase::Tick);
        if (!showsPicture(tickLabel)) {
            std::fprintf(stderr, "the window ended its playback after %d frames, early\n", frames);
            return -1;
        }

        // As the tick does: letting go of the last pixmap lets the image be written over.
        phasedLabel->clear();
        meter.begin(Phase::Convert);
        image = screenImage(frame, std::move(image), format);
        meter.end(Phase::Convert);
        meter.begin(Phase::Paint);
        phasedLabel->setPixmap(QPixmap::fromImage(image));
        paintPending();
        meter.end(Phase::Paint);
        if (image.isNull()) {
            std::fprintf(stderr, "frame %d has no image\n", frames);
            return -1;
        }

        reference.create(frame.rows, frame.cols, CV_8UC4); // once: the same size every frame
        meter.begin(Phase::Reference);
        cv::cvtColor(frame, reference, cv::COLOR_BGR2BGRA);
        meter.end(Phase::Reference);
        ++frames;
    }

    QMetaObject::invokeMethod(&ticking, "getframe", Qt::DirectConnection);
    if (showsPicture(tickLabel)) {
        std::fprintf(stderr, "the window plays on after the clip's %d frames\n", frames);
        return -1;
    }
    return frames;
}
