#ifndef FRAMEIMAGE_H
#define FRAMEIMAGE_H

#include <QImage>

#include <opencv2/core/mat.hpp>

// The frame as a 32-bit RGB image of its own, converted in one pass. RGB32 is the raster
// screens' format, so a pixmap made from it shares its pixels instead of converting them again.
// `reuse` is written over when it has the frame's size and nothing else shares its pixels;
// otherwise a new image is made. Kinds of frame with no such conversion, and empty frames, give
// a null image.
QImage screenImage(const cv::Mat &frame, QImage reuse = QImage());

#endif // FRAMEIMAGE_H
