/*
 * Gives playback checks both sides of a comparison: the text a stream received against expected
 * trace lines, and the picture a label shows against a frame. A capture redirects its stream by
 * swapping buffers. Label pictures are brought to one 32-bit format before differenceFromFrame
 * walks them pixel by pixel.
 */
#include "playbackprobe.h"

#include <cstdlib>

#include <QLabel>
#include <QPixmap>

#include <iostream>

// The buffer is declared before `previous`, so it exists when the swap takes place. The stream
// must outlive the capture, and nested captures on one stream must end in reverse order.
TraceCapture::TraceCapture(std::ostream &stream)
    : stream(stream)
    , previous(stream.rdbuf(buffer.rdbuf()))
{ }

TraceCapture::~TraceCapture()
{
    stream.rdbuf(previous);
}

// Empty lines are dropped, while a last line without its newline still counts.
QStringList TraceCapture::lines() const
{
    return QString::fromStdString(buffer.str()).split('\n', Qt::SkipEmptyParts);
}

QStringList traceLines(int first, int last)
{
    QStringList lines;
    for (int tick = first; tick <= last; ++tick)
        lines << QString::number(tick) + "get frame";
    return lines;
}

QPixmap shownPixmap(const QLabel *label)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return label->pixmap();
#else
    return label->pixmap(Qt::ReturnByValue);
#endif
}

QImage shownImage(const QLabel *label)
{
    const QPixmap pixmap = shownPixmap(label);
    return pixmap.isNull() ? QImage() : pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// `bgr` must hold 8-bit, three-channel pixels. Sizes are compared first, which keeps every later
// read inside both pictures.
QString differenceFromFrame(const QImage &shown, const cv::Mat &bgr, int tolerance)
{
    if (shown.size() != QSize(bgr.cols, bgr.rows)) {
        return QString("shown %1x%2, frame %3x%4")
            .arg(shown.width())
            .arg(shown.height())
            .arg(bgr.cols)
            .arg(bgr.rows);
    }
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b want = bgr.at<cv::Vec3b>(y, x);
            const QRgb got = shown.pixel(x, y);
            if (std::abs(qRed(got) - want[2]) > tolerance
                || std::abs(qGreen(got) - want[1]) > tolerance
                || std::abs(qBlue(got) - want[0]) > tolerance) {
                return QString("pixel %1,%2 shown as %3,%4,%5, frame has %6,%7,%8 (R,G,B)")
                    .arg(x)
                    .arg(y)
                    .arg(qRed(got))
                    .arg(qGreen(got))
                    .arg(qBlue(got))
                    .arg(want[2])
                    .arg(want[1])
                    .arg(want[0]);
            }
        }
    }
    return QString();
}
