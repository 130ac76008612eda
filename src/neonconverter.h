#ifndef NEONCONVERTER_H
#define NEONCONVERTER_H

#include "yuv422converter.h"

#include <cstdint>

// Whether this core runs NEON: always on 64-bit ARM; on 32-bit ARM as the kernel says, since
// Debian's armhf baseline leaves it out; never elsewhere, nor on builds without the NEON code.
bool neonAvailable();

// Converts planar 4:2:0 and 4:2:2 frames to B,G,R rows with NEON, 16 pixels a step, in 16-bit
// fixed point: within a level of the exact colours. swscale has only its C converter for B,G,R
// output on ARM, at several times the instructions. Call `convert` only where neonAvailable().
class NeonYuvConverter
{
public:
    explicit NeonYuvConverter(const ColourDetails &details);

    // False for adjustments the 16-bit coefficients cannot hold; the library converts those.
    bool valid() const { return inRange; }
    // Converts `height` rows of `width` pixels: planes are Y, Cb, Cr, the chroma planes
    // (width + 1) / 2 samples a row and a chroma row for every `rowsPerChromaRow` rows (2 for
    // 4:2:0, 1 for 4:2:2); the B,G,R rows are written `bgrStride` bytes apart.
    void convert(const std::uint8_t *const planes[3], const int strides[3], int width, int height,
                 int rowsPerChromaRow, std::uint8_t *bgr, int bgrStride) const;

    // Coefficients in the units the NEON multiply takes: luma in Q14, chroma in Q13; the luma's
    // black level in levels.
    struct Factors
    {
        std::int16_t luma = 0;
        std::int16_t lumaOffset = 0;
        std::int16_t red = 0;
        std::int16_t blue = 0;
        std::int16_t greenFromBlue = 0;
        std::int16_t greenFromRed = 0;
    };

private:
    Factors factors;
    bool inRange = false;
};

// One row of `count` B,G,R pixels into RGB32 (0xffRRGGBB) or RGB16 (5:6:5, truncated), as the
// word-wise loops convert them; nothing outside the row is read or written. NEON cores only.
void neonBgrToRgb32(const std::uint8_t *bgr, std::uint32_t *rgb32, int count);
void neonBgrToRgb16(const std::uint8_t *bgr, std::uint16_t *rgb16, int count);

#endif // NEONCONVERTER_H
