#ifndef PLAYBACKPROBE_H
#define PLAYBACKPROBE_H

#include <QImage>
#include <QPixmap>
#include <QStringList>

#include <opencv2/core.hpp>

#include <iostream>
#include <sstream>

QT_BEGIN_NAMESPACE
class QLabel;
QT_END_NAMESPACE

// Catches what the program writes to standard output (or to `stream`) while it lives.
class TraceCapture
{
public:
    explicit TraceCapture(std::ostream &stream = std::cout);
    ~TraceCapture();
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    QStringList lines() const;
    int lineCount() const { return lines().size(); }

private:
    std::ostringstream buffer;
    std::ostream &stream;
    std::streambuf *previous;
};

// The trace lines that ticks first..last write.
QStringList traceLines(int first, int last);

// The picture the label holds; null when the label shows none.
QPixmap shownPixmap(const QLabel *label);
// The same as 32-bit RGB.
QImage shownImage(const QLabel *label);
// Empty when `shown` has exactly the size of the B,G,R frame and its colours, each channel within
// `tolerance` (a lossy codec's error); else the first difference in words.
QString differenceFromFrame(const QImage &shown, const cv::Mat &bgr, int tolerance = 0);

#endif // PLAYBACKPROBE_H
