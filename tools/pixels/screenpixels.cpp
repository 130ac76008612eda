/*
 * Locates things in a screenshot by colour: both box searches share one scan that unites the
 * matching pixels, and differ only in the test they hand it.
 */
#include "screenpixels.h"

#include <QtGlobal>

QRgb backgroundOf(const QImage &shot)
{
    return shot.pixel(shot.width() / 2, shot.height() / 2);
}

bool similar(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

namespace {

template<typename Match>
QRect boxWhere(const QImage &shot, const QRect &area, Match match)
{
    QRect box;
    // Clipping keeps pixel() within the image; an area wholly outside leaves nothing to scan, and
    // the box stays null.
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (match(shot.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

} // namespace

QRect boxOf(const QImage &shot, const QRect &area, QRgb colour, int tolerance)
{
    return boxWhere(shot, area,
                    [colour, tolerance](QRgb pixel) { return similar(pixel, colour, tolerance); });
}

QRect boxOfForeground(const QImage &shot, const QRect &area)
{
    const QRgb background = backgroundOf(shot);
    // The default tolerance applies, so a pixel 12 off in a channel still counts as background and
    // one 13 off does not.
    return boxWhere(shot, area, [background](QRgb pixel) { return !similar(pixel, background); });
}
