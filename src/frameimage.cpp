#include "frameimage.h"

#include <QtGlobal>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "four-channel frames are read as 32-bit words");

namespace {

QImage::Format formatOf(const cv::Mat &frame)
{
    switch (frame.type()) {
    case CV_8UC1:
        return QImage::Format_Grayscale8;
    case CV_8UC3:
        // The capture delivers B,G,R.
        return QImage::Format_BGR888;
    case CV_8UC4:
        // B,G,R,X bytes read as one little-endian 0xXXRRGGBB word; a video frame is opaque.
        return QImage::Format_RGB32;
    default:
        return QImage::Format_Invalid;
    }
}

} // namespace

QImage imageOverFrame(const cv::Mat &frame)
{
    if (!frame.data || frame.dims != 2 || frame.empty())
        return QImage();
    const QImage::Format format = formatOf(frame);
    if (format == QImage::Format_Invalid)
        return QImage();
    // The frame's own row length: rows need not be padded the way QImage would assume.
    return QImage(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step[0]), format);
}
