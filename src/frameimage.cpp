#include "frameimage.h"

#include <QtGlobal>

#include <opencv2/imgproc.hpp>

#include <utility>

// RGB32 pixels are 0xffRRGGBB words: in memory B,G,R,A, as OpenCV lays out BGRA.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 is read as B,G,R,A bytes");

namespace {

bool convertible(const cv::Mat &frame)
{
    const int channels = frame.channels();
    return frame.data && frame.dims == 2 && !frame.empty() && frame.depth() == CV_8U
        && (channels == 1 || channels == 3 || channels == 4);
}

} // namespace

QImage screenImage(const cv::Mat &frame, QImage reuse)
{
    if (!convertible(frame))
        return QImage();
    QImage image = std::move(reuse);
    // Writing into a shared image would first copy it, only to be written over.
    if (image.size() != QSize(frame.cols, frame.rows) || image.format() != QImage::Format_RGB32
        || !image.isDetached())
        image = QImage(frame.cols, frame.rows, QImage::Format_RGB32);
    if (image.isNull())
        return QImage();

    // A header over the image's own rows, so that OpenCV writes straight into them.
    cv::Mat target(frame.rows, frame.cols, CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
    switch (frame.channels()) {
    case 1:
        cv::cvtColor(frame, target, cv::COLOR_GRAY2BGRA);
        break;
    case 3:
        // The capture delivers B,G,R.
        cv::cvtColor(frame, target, cv::COLOR_BGR2BGRA);
        break;
    default:
        // RGB32 takes no heed of the fourth byte.
        frame.copyTo(target);
        break;
    }
    Q_ASSERT(target.data == image.constBits());
    return image;
}
