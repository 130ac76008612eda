/*
 * Colour conversion here is table lookup: all the arithmetic happens once, when a converter is
 * built. The constructor reduces the picture settings to fixed-point coefficients, fills one
 * clipped ramp of output levels and works out where in it each chroma value starts a channel.
 * Converting a pixel then only indexes those starts by its luma. The caller must see valid()
 * return true before calling convert(), which does not check.
 */
#include "yuv422converter.h"

#include <algorithm>
#include <cstdint>

namespace {

// Room in the ramp below and above the 256 luma steps, for the chroma's shifts.
const int rampHeadroom = 512;

std::uint8_t clippedLevel(std::int64_t fixed)
{
    // Adding 0x8000 rounds to nearest, so 254.5 gives 255. The clamp must come before the
    // narrowing, or 256 would wrap to 0.
    return std::uint8_t(std::clamp<std::int64_t>((fixed + 0x8000) >> 16, 0, 255));
}

// A chroma value's shift along the ramp, for a 16.16 coefficient whose zero is chroma 128.
int shiftAlongRamp(int chroma, std::int64_t coefficient)
{
    // The first term equals the second at chroma 128, so neutral chroma shifts by exactly 0. With
    // coefficient 98304 (1.5), chroma 130 gives -192 + 195 = 3 steps.
    return int(-(coefficient >> 9) + ((chroma * coefficient) >> 16));
}

// The details' coefficients in 16.16, scaled by the luma's so that they shift along its ramp.
ColourCoefficients coefficientsAlongRamp(const ColourDetails &details)
{
    ColourCoefficients c = adjustedCoefficients(details);
    // Dividing by the luma step turns levels into ramp steps. The lower bound of 1 keeps a
    // contrast of 0 from dividing by zero.
    for (std::int64_t *value : {&c.red, &c.blue, &c.greenFromBlue, &c.greenFromRed})
        *value = (*value * 65536 + 0x8000) / std::max<std::int64_t>(c.luma, 1);
    return c;
}

} // namespace

ColourCoefficients adjustedCoefficients(const ColourDetails &details)
{
    // The green terms are negated because green falls as either chroma rises; they are widened
    // first, so the negation cannot overflow an int.
    ColourCoefficients c {1 << 16,
                          0,
                          details.coefficients[0],
                          details.coefficients[1],
                          -std::int64_t(details.coefficients[2]),
                          -std::int64_t(details.coefficients[3])};
    std::int64_t *chroma[] = {&c.red, &c.blue, &c.greenFromBlue, &c.greenFromRed};
    if (details.fullRange) {
        // Full-range chroma spans 255 steps instead of 224, so each step counts for less: 104597
        // becomes 91881.
        for (std::int64_t *value : chroma)
            *value = *value * 224 / 255;
    } else {
        c.luma = c.luma * 255 / 219;
        c.lumaOffset = std::int64_t(16) << 16;
    }
    c.luma = (c.luma * details.contrast) >> 16;
    for (std::int64_t *value : chroma)
        *value = (*value * details.contrast * details.saturation) >> 32;
    // Applied after contrast, so contrast does not scale it. A brightness of 1 << 15 lowers the
    // offset by 128 levels, which lightens every ramp entry by 128 before clipping.
    c.lumaOffset -= std::int64_t(256) * details.brightness;
    return c;
}

bool ColourDetails::operator==(const ColourDetails &other) const
{
    return coefficients == other.coefficients && fullRange == other.fullRange
        && brightness == other.brightness && contrast == other.contrast
        && saturation == other.saturation;
}

Yuv422Converter::Yuv422Converter(const ColourDetails &details)
{
    const ColourCoefficients c = coefficientsAlongRamp(details);
    std::int64_t level = -(std::int64_t(384) << 16) - rampHeadroom * c.luma - c.lumaOffset;
    for (std::uint8_t &entry : levels) {
        // Only the stored entry is rounded; the running level stays exact, so no error builds up.
        // At full range with neutral settings, luma 100 lands on entry 996, whose level is 996 -
        // 512 - 384 = 100.
        entry = clippedLevel(level);
        level += c.luma;
    }
    // Where each ramp starts, as places in the levels, checked before they become pointers.
    const int lumaZero = (details.fullRange ? 384 : 326) + rampHeadroom;
    std::array<int, 256> red {};
    std::array<int, 256> blue {};
    std::array<int, 256> greenFromBlue {};
    for (int chroma = 0; chroma < 256; ++chroma) {
        red[size_t(chroma)] = lumaZero + shiftAlongRamp(chroma, c.red);
        blue[size_t(chroma)] = lumaZero + shiftAlongRamp(chroma, c.blue);
        greenFromBlue[size_t(chroma)] = lumaZero + shiftAlongRamp(chroma, c.greenFromBlue);
        greenShiftFromRedDifference[size_t(chroma)] = shiftAlongRamp(chroma, c.greenFromRed);
    }
    // Both ends are searched for, as a ramp start may rise or fall with chroma depending on the
    // coefficient's sign.
    const auto [redLow, redHigh] = std::minmax_element(red.begin(), red.end());
    const auto [blueLow, blueHigh] = std::minmax_element(blue.begin(), blue.end());
    const auto [fromBlueLow, fromBlueHigh]
        = std::minmax_element(greenFromBlue.begin(), greenFromBlue.end());
    const auto [fromRedLow, fromRedHigh] = std::minmax_element(greenShiftFromRedDifference.begin(),
                                                               greenShiftFromRedDifference.end());
    // The green ramp's own start too: it is a pointer before the shift is added.
    const int lowest = std::min({*redLow, *blueLow, *fromBlueLow, *fromBlueLow + *fromRedLow});
    const int highest
        = std::max({*redHigh, *blueHigh, *fromBlueHigh, *fromBlueHigh + *fromRedHigh});
    // Luma adds up to 255 to a start, so 1792 is the last that fits in 2048 entries. On failure
    // the ramp pointers stay null.
    inRange = lowest >= 0 && highest + 255 < int(levels.size());
    if (!inRange)
        return;
    for (size_t chroma = 0; chroma < 256; ++chroma) {
        redRamp[chroma] = levels.data() + red[chroma];
        blueRamp[chroma] = levels.data() + blue[chroma];
        greenRampFromBlueDifference[chroma] = levels.data() + greenFromBlue[chroma];
    }
}

void Yuv422Converter::convertRow(const std::uint8_t *luma, const std::uint8_t *blueDifference,
                                 const std::uint8_t *redDifference, int width,
                                 std::uint8_t *bgr) const
{
    // The loop ends on equality, so width must not be negative.
    for (const std::uint8_t *end = luma + (width & ~1); luma != end; luma += 2, bgr += 6) {
        const int u = *blueDifference++;
        const int v = *redDifference++;
        const std::uint8_t *red = redRamp[size_t(v)];
        const std::uint8_t *green
            = greenRampFromBlueDifference[size_t(u)] + greenShiftFromRedDifference[size_t(v)];
        const std::uint8_t *blue = blueRamp[size_t(u)];
        const int first = luma[0];
        const int second = luma[1];
        bgr[0] = blue[first];
        bgr[1] = green[first];
        bgr[2] = red[first];
        bgr[3] = blue[second];
        bgr[4] = green[second];
        bgr[5] = red[second];
    }
    // The last pixel of an odd row has a chroma sample to itself, which the pointers have already
    // reached.
    if (width % 2) {
        const int u = *blueDifference;
        const int v = *redDifference;
        const int y = *luma;
        bgr[0] = blueRamp[size_t(u)][y];
        bgr[1]
            = (greenRampFromBlueDifference[size_t(u)] + greenShiftFromRedDifference[size_t(v)])[y];
        bgr[2] = redRamp[size_t(v)][y];
    }
}

void Yuv422Converter::convert(const std::uint8_t *const planes[3], const int strides[3], int width,
                              int height, std::uint8_t *bgr, int bgrStride) const
{
    for (int y = 0; y < height; ++y) {
        // Widening before the multiplication keeps large frames from overflowing int, and a
        // negative stride walks upwards through memory.
        convertRow(
            planes[0] + std::ptrdiff_t(y) * strides[0], planes[1] + std::ptrdiff_t(y) * strides[1],
            planes[2] + std::ptrdiff_t(y) * strides[2], width, bgr + std::ptrdiff_t(y) * bgrStride);
    }
}
