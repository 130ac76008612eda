#include "frameimage.h"

#include "neonconverter.h"
#include "pixelconvert.h"

#include <QScreen>
#include <QtGlobal>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <utility>

// RGB32 pixels are 0xffRRGGBB words: in memory B,G,R,A, as OpenCV lays out BGRA. OpenCV's
// BGR565 puts blue in the low bits, as RGB16 does.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 is read as B,G,R,A bytes");

namespace {

bool convertible(const cv::Mat &frame)
{
    const int channels = frame.channels();
    return frame.data && frame.dims == 2 && !frame.empty() && frame.depth() == CV_8U
        && (channels == 1 || channels == 3 || channels == 4);
}

void convertWithOpenCv(const cv::Mat &frame, QImage &image)
{
    const bool rgb16 = image.format() == QImage::Format_RGB16;
    // A header over the image's own rows, so that OpenCV writes straight into them.
    cv::Mat target(frame.rows, frame.cols, rgb16 ? CV_8UC2 : CV_8UC4, image.bits(),
                   size_t(image.bytesPerLine()));
    switch (frame.channels()) {
    case 1:
        cv::cvtColor(frame, target, rgb16 ? cv::COLOR_GRAY2BGR565 : cv::COLOR_GRAY2BGRA);
        break;
    case 3:
        // The capture delivers B,G,R.
        cv::cvtColor(frame, target, rgb16 ? cv::COLOR_BGR2BGR565 : cv::COLOR_BGR2BGRA);
        break;
    default:
        // The fourth byte is no alpha of the screen's: RGB32 pixels are opaque.
        if (rgb16)
            cv::cvtColor(frame, target, cv::COLOR_BGRA2BGR565);
        else
            cv::bitwise_or(frame, cv::Scalar(0, 0, 0, 255), target);
        break;
    }
    Q_ASSERT(target.data == image.constBits());
}

template<typename Pixel>
void convertRows(const cv::Mat &frame, QImage &image,
                 void (*convertRow)(const uchar *, Pixel *, int))
{
    uchar *line = image.bits();
    // Rows that follow each other without gaps on both sides are converted as one long row,
    // which spares every row its own start and end.
    if (frame.isContinuous() && size_t(image.bytesPerLine()) == frame.cols * sizeof(Pixel)) {
        convertRow(frame.data, reinterpret_cast<Pixel *>(line), frame.rows * frame.cols);
        return;
    }
    for (int y = 0; y < frame.rows; ++y, line += image.bytesPerLine())
        convertRow(frame.ptr(y), reinterpret_cast<Pixel *>(line), frame.cols);
}

void convertWordWise(const cv::Mat &frame, QImage &image)
{
    const bool rgb16 = image.format() == QImage::Format_RGB16;
    switch (frame.channels()) {
    case 1:
        rgb16 ? convertRows(frame, image, grayToRgb16) : convertRows(frame, image, grayToRgb32);
        break;
    case 3:
        rgb16 ? convertRows(frame, image, bgrToRgb16) : convertRows(frame, image, bgrToRgb32);
        break;
    default:
        rgb16 ? convertRows(frame, image, bgraToRgb16) : convertRows(frame, image, bgraToRgb32);
        break;
    }
}

#ifdef CLIPVIEW_NEON
void convertWithNeon(const cv::Mat &frame, QImage &image)
{
    if (frame.channels() != 3) {
        convertWordWise(frame, image);
        return;
    }
    if (image.format() == QImage::Format_RGB16)
        convertRows(frame, image, neonBgrToRgb16);
    else
        convertRows(frame, image, neonBgrToRgb32);
}
#endif

} // namespace

Conversion fastestConversion()
{
    if (neonAvailable())
        return Conversion::Neon;
#if defined(__SSE2__) || defined(__ARM_NEON)
    return Conversion::OpenCv;
#else
    return Conversion::WordWise;
#endif
}

QImage::Format screenFormat(const QScreen *screen)
{
    return screen && screen->depth() == 16 ? QImage::Format_RGB16 : QImage::Format_RGB32;
}

QImage screenImage(const cv::Mat &frame, QImage reuse, QImage::Format format, Conversion conversion)
{
    if (!convertible(frame))
        return QImage();
    if (format != QImage::Format_RGB16)
        format = QImage::Format_RGB32;
    QImage image = std::move(reuse);
    // Writing into a shared image would first copy it, only to be written over.
    if (image.size() != QSize(frame.cols, frame.rows) || image.format() != format
        || !image.isDetached())
        image = QImage(frame.cols, frame.rows, format);
    if (image.isNull())
        return QImage();

    switch (conversion) {
    case Conversion::OpenCv:
        convertWithOpenCv(frame, image);
        break;
    case Conversion::Neon:
#ifdef CLIPVIEW_NEON
        if (neonAvailable()) {
            convertWithNeon(frame, image);
            break;
        }
#endif
        // A core without NEON takes the loops that need nothing of it.
        convertWordWise(frame, image);
        break;
    default:
        convertWordWise(frame, image);
        break;
    }
    return image;
}
