#ifndef YUV422CONVERTER_H
#define YUV422CONVERTER_H

#include <array>
#include <cstdint>

// How a scaler turns Y'CbCr into R'G'B': its four coefficients (as sws_getCoefficients gives
// them: Cr to red, Cb to blue, Cb and Cr to green), whether the source uses the full 0-255
// range (JPEG) or 16-235, and its picture adjustments (16.16 fixed point; brightness 0,
// contrast and saturation 1 << 16 leave the picture as it is).
struct ColourDetails
{
    std::array<int, 4> coefficients {};
    bool fullRange = false;
    int brightness = 0;
    int contrast = 1 << 16;
    int saturation = 1 << 16;

    bool operator==(const ColourDetails &other) const;
};

// What the details make of Y'CbCr, as FFmpeg's converters work it out, in 16.16 fixed point:
// each colour is luma * (Y - lumaOffset) plus each chroma's coefficient times (C - 128).
struct ColourCoefficients
{
    std::int64_t luma;
    std::int64_t lumaOffset;
    std::int64_t red;
    std::int64_t blue;
    std::int64_t greenFromBlue;
    std::int64_t greenFromRed;
};
ColourCoefficients adjustedCoefficients(const ColourDetails &details);

// Converts planar 4:2:2 frames (a chroma sample for each two pixels of every row) into B,G,R
// rows, each row with its own chroma. The arithmetic is FFmpeg's table-driven C converter's,
// so that the colours are exactly those its fixed 4:2:2 path gives.
class Yuv422Converter
{
public:
    explicit Yuv422Converter(const ColourDetails &details);
    // Its ramps point into its own levels.
    Yuv422Converter(const Yuv422Converter &) = delete;
    Yuv422Converter &operator=(const Yuv422Converter &) = delete;

    // False for adjustments so far out that a colour would fall outside the tables.
    bool valid() const { return inRange; }
    // Converts `height` rows of `width` pixels: planes are Y, Cb, Cr, the chroma planes
    // (width + 1) / 2 samples a row; the B,G,R rows are written `bgrStride` bytes apart.
    void convert(const std::uint8_t *const planes[3], const int strides[3], int width, int height,
                 std::uint8_t *bgr, int bgrStride) const;

private:
    void convertRow(const std::uint8_t *luma, const std::uint8_t *blueDifference,
                    const std::uint8_t *redDifference, int width, std::uint8_t *bgr) const;

    // Clipped levels along a ramp of the luma's steps; each chroma value picks the place
    // where a colour channel's ramp starts, and the luma indexes from there. The ramps come
    // first, so that an ARM load reaches each of them from the object's address.
    std::array<const std::uint8_t *, 256> redRamp {};
    std::array<const std::uint8_t *, 256> blueRamp {};
    std::array<const std::uint8_t *, 256> greenRampFromBlueDifference {};
    std::array<int, 256> greenShiftFromRedDifference {};
    std::array<std::uint8_t, 2048> levels {};
    bool inRange = false;
};

#endif // YUV422CONVERTER_H
