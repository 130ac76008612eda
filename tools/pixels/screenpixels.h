#ifndef SCREENPIXELS_H
#define SCREENPIXELS_H

#include <QImage>
#include <QRect>

// Pixel checks on screenshots, shared by the runs on a virtual X server and on the emulated
// board.

// The background colour of a window: the colour at its centre, where the form has no widget.
QRgb backgroundOf(const QImage &shot);
// True if the two colours differ by at most `tolerance` in each channel.
bool similar(QRgb a, QRgb b, int tolerance = 12);
// The bounding box of the pixels within `area` that are close to `colour`.
QRect boxOf(const QImage &shot, const QRect &area, QRgb colour, int tolerance = 12);
// The bounding box of the pixels within `area` that differ from the background.
QRect boxOfForeground(const QImage &shot, const QRect &area);

#endif // SCREENPIXELS_H
