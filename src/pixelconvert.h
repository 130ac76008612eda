#ifndef PIXELCONVERT_H
#define PIXELCONVERT_H

#include <QtGlobal>

// One row of 8-bit frame pixels into screen pixels, worked a 32-bit word at a time: on cores
// without SIMD these take a fraction of the instructions of OpenCV's scalar loops. `count`
// pixels are converted; the source may start at any byte, and nothing outside the row's pixels
// is read or written. RGB32 is 0xffRRGGBB, opaque whatever a fourth byte held; RGB16 keeps the
// top 5, 6, 5 bits of red, green and blue, truncated as Qt's own RGB32 to RGB16 conversion does.
void bgrToRgb32(const uchar *bgr, quint32 *rgb32, int count);
void grayToRgb32(const uchar *gray, quint32 *rgb32, int count);
void bgraToRgb32(const uchar *bgra, quint32 *rgb32, int count);
void bgrToRgb16(const uchar *bgr, quint16 *rgb16, int count);
void grayToRgb16(const uchar *gray, quint16 *rgb16, int count);
void bgraToRgb16(const uchar *bgra, quint16 *rgb16, int count);

#endif // PIXELCONVERT_H
