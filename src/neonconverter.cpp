// Built with NEON enabled (on 32-bit ARM for this file alone): nothing here may run before
// neonAvailable() has said yes.
#include "neonconverter.h"

#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// A block is 16 pixels: 16 luma samples, 8 of each chroma.
constexpr int blockPixels = 16;

using Factors = NeonYuvConverter::Factors;

struct Chroma
{
    int16x8_t red;
    int16x8_t green;
    int16x8_t blue;
};

// Each term is a level times 64: vqrdmulh multiplies a Q7 (luma) or Q8 (chroma) sample by a
// Q14 or Q13 coefficient and keeps the top half, rounded.
Chroma chromaTerms(uint8x8_t blueDifference, uint8x8_t redDifference, const Factors &f)
{
    const uint8x8_t zero = vdup_n_u8(128);
    const int16x8_t u = vshlq_n_s16(vreinterpretq_s16_u16(vsubl_u8(blueDifference, zero)), 8);
    const int16x8_t v = vshlq_n_s16(vreinterpretq_s16_u16(vsubl_u8(redDifference, zero)), 8);
    return {vqrdmulhq_n_s16(v, f.red),
            vqaddq_s16(vqrdmulhq_n_s16(u, f.greenFromBlue), vqrdmulhq_n_s16(v, f.greenFromRed)),
            vqrdmulhq_n_s16(u, f.blue)};
}

int16x8_t lumaTerm(uint8x8_t luma, const Factors &f)
{
    const int16x8_t scaled = vreinterpretq_s16_u16(vshll_n_u8(luma, 7));
    return vqrdmulhq_n_s16(vsubq_s16(scaled, vdupq_n_s16(std::int16_t(f.lumaOffset << 7))), f.luma);
}

// Eight pixels of a channel, each chroma term serving two of them.
uint8x8_t channel(int16x8_t luma, int16x8_t chroma)
{
    return vqrshrun_n_s16(vqaddq_s16(luma, chroma), 6);
}

uint8x16_t channelBlock(int16x8_t lumaLow, int16x8_t lumaHigh, int16x8_t chroma)
{
    const int16x8x2_t paired = vzipq_s16(chroma, chroma);
    return vcombine_u8(channel(lumaLow, paired.val[0]), channel(lumaHigh, paired.val[1]));
}

void convertBlock(const std::uint8_t *luma, const std::uint8_t *blueDifference,
                  const std::uint8_t *redDifference, std::uint8_t *bgr, const Factors &f)
{
    const uint8x16_t y = vld1q_u8(luma);
    const Chroma chroma = chromaTerms(vld1_u8(blueDifference), vld1_u8(redDifference), f);
    const int16x8_t low = lumaTerm(vget_low_u8(y), f);
    const int16x8_t high = lumaTerm(vget_high_u8(y), f);
    uint8x16x3_t pixels;
    pixels.val[0] = channelBlock(low, high, chroma.blue);
    pixels.val[1] = channelBlock(low, high, chroma.green);
    pixels.val[2] = channelBlock(low, high, chroma.red);
    vst3q_u8(bgr, pixels);
}

void convertRow(const std::uint8_t *luma, const std::uint8_t *blueDifference,
                const std::uint8_t *redDifference, int width, std::uint8_t *bgr, const Factors &f)
{
    int x = 0;
    for (; x + blockPixels <= width; x += blockPixels)
        convertBlock(luma + x, blueDifference + x / 2, redDifference + x / 2, bgr + 3 * x, f);
    if (x == width)
        return;
    // The row's last pixels through a block of its own, so that nothing past the row is read
    // or written.
    const int left = width - x;
    std::uint8_t lumaBlock[blockPixels] = {};
    std::uint8_t blueBlock[blockPixels / 2] = {};
    std::uint8_t redBlock[blockPixels / 2] = {};
    std::uint8_t bgrBlock[3 * blockPixels];
    std::memcpy(lumaBlock, luma + x, size_t(left));
    std::memcpy(blueBlock, blueDifference + x / 2, size_t(left + 1) / 2);
    std::memcpy(redBlock, redDifference + x / 2, size_t(left + 1) / 2);
    convertBlock(lumaBlock, blueBlock, redBlock, bgrBlock, f);
    std::memcpy(bgr + 3 * x, bgrBlock, 3 * size_t(left));
}

template<typename Store>
void screenRow(const std::uint8_t *bgr, int count, Store store)
{
    int x = 0;
    for (; x + blockPixels <= count; x += blockPixels)
        store(x, vld3q_u8(bgr + 3 * x), blockPixels);
    if (x == count)
        return;
    std::uint8_t block[3 * blockPixels] = {};
    std::memcpy(block, bgr + 3 * x, 3 * size_t(count - x));
    store(x, vld3q_u8(block), count - x);
}

// A 16.16 coefficient in Q`bits`, if it fits in 16 bits.
bool toFixed(std::int64_t coefficient, int bits, std::int16_t &fixed)
{
    const std::int64_t scaled = (coefficient * (std::int64_t(1) << bits) + 0x8000) >> 16;
    if (scaled < -32767 || scaled > 32767)
        return false;
    fixed = std::int16_t(scaled);
    return true;
}

} // namespace

NeonYuvConverter::NeonYuvConverter(const ColourDetails &details)
{
    const ColourCoefficients c = adjustedCoefficients(details);
    // The black level in whole levels, small enough that (Y - offset) << 7 stays in 16 bits.
    const std::int64_t offset = c.lumaOffset >> 16;
    inRange = (c.lumaOffset & 0xffff) == 0 && offset >= 0 && offset <= 64
        && toFixed(c.luma, 14, factors.luma) && toFixed(c.red, 13, factors.red)
        && toFixed(c.blue, 13, factors.blue) && toFixed(c.greenFromBlue, 13, factors.greenFromBlue)
        && toFixed(c.greenFromRed, 13, factors.greenFromRed);
    factors.lumaOffset = std::int16_t(offset);
}

void NeonYuvConverter::convert(const std::uint8_t *const planes[3], const int strides[3], int width,
                               int height, int rowsPerChromaRow, std::uint8_t *bgr,
                               int bgrStride) const
{
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t chromaRow = y / rowsPerChromaRow;
        convertRow(planes[0] + std::ptrdiff_t(y) * strides[0], planes[1] + chromaRow * strides[1],
                   planes[2] + chromaRow * strides[2], width, bgr + std::ptrdiff_t(y) * bgrStride,
                   factors);
    }
}

void neonBgrToRgb32(const std::uint8_t *bgr, std::uint32_t *rgb32, int count)
{
    screenRow(bgr, count, [rgb32](int x, uint8x16x3_t pixels, int take) {
        const uint8x16x4_t opaque {{pixels.val[0], pixels.val[1], pixels.val[2], vdupq_n_u8(0xff)}};
        if (take == blockPixels) {
            vst4q_u8(reinterpret_cast<std::uint8_t *>(rgb32 + x), opaque);
            return;
        }
        std::uint32_t block[blockPixels];
        vst4q_u8(reinterpret_cast<std::uint8_t *>(block), opaque);
        std::memcpy(rgb32 + x, block, sizeof block[0] * size_t(take));
    });
}

void neonBgrToRgb16(const std::uint8_t *bgr, std::uint16_t *rgb16, int count)
{
    screenRow(bgr, count, [rgb16](int x, uint8x16x3_t pixels, int take) {
        // Red's top five bits, then green's six and blue's five shifted in below them.
        const auto pack = [](uint8x8_t blue, uint8x8_t green, uint8x8_t red) {
            uint16x8_t pixel = vshll_n_u8(red, 8);
            pixel = vsriq_n_u16(pixel, vshll_n_u8(green, 8), 5);
            return vsriq_n_u16(pixel, vshll_n_u8(blue, 8), 11);
        };
        const uint16x8_t low = pack(vget_low_u8(pixels.val[0]), vget_low_u8(pixels.val[1]),
                                    vget_low_u8(pixels.val[2]));
        const uint16x8_t high = pack(vget_high_u8(pixels.val[0]), vget_high_u8(pixels.val[1]),
                                     vget_high_u8(pixels.val[2]));
        std::uint16_t block[blockPixels];
        std::uint16_t *target = take == blockPixels ? rgb16 + x : block;
        vst1q_u16(target, low);
        vst1q_u16(target + 8, high);
        if (target == block)
            std::memcpy(rgb16 + x, block, sizeof block[0] * size_t(take));
    });
}
