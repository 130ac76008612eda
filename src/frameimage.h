#ifndef FRAMEIMAGE_H
#define FRAMEIMAGE_H

#include <QImage>

#include <opencv2/core/mat.hpp>

QT_BEGIN_NAMESPACE
class QScreen;
QT_END_NAMESPACE

// Who converts the pixels: OpenCV's cvtColor, clipview's own word-wise loops, or its NEON
// loops (B,G,R frames on NEON cores; other frames take the word-wise loops).
enum class Conversion { OpenCv, WordWise, Neon };

// The fastest on this core: the NEON loops where it has NEON; OpenCV's vectorised loops on
// SSE2; on cores without SIMD, such as the boards' ARM926, the word-wise loops, which take a
// fraction of the instructions of OpenCV's scalar ones.
Conversion fastestConversion();

// The format that `screen` paints without converting again: RGB16 on 16-bit screens, as many
// boards' framebuffers are, RGB32 on all others.
QImage::Format screenFormat(const QScreen *screen);

// The frame as an image of its own in `format` (RGB16, or RGB32 for any other), converted in
// one pass. Painted on a screen of that format, a pixmap made from it shares its pixels instead
// of converting them again. `reuse` is written over when it has the frame's size and format and
// nothing else shares its pixels; otherwise a new image is made. Kinds of frame with no such
// conversion, and empty frames, give a null image.
QImage screenImage(const cv::Mat &frame, QImage reuse = QImage(),
                   QImage::Format format = QImage::Format_RGB32,
                   Conversion conversion = fastestConversion());

#endif // FRAMEIMAGE_H
