#ifndef FRAMEIMAGE_H
#define FRAMEIMAGE_H

#include <QImage>

#include <opencv2/core/mat.hpp>

// An image over the frame's own pixels, without a copy: valid only while the frame keeps its
// buffer. Kinds of frame that no image format can wrap, and empty frames, give a null image.
QImage imageOverFrame(const cv::Mat &frame);

#endif // FRAMEIMAGE_H
