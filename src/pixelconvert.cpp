#include "pixelconvert.h"

#include <array>
#include <cstdint>
#include <cstring>

// Words are read with their first byte lowest, as the shifts below assume.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "frame words are read little-endian");

namespace {

constexpr quint32 opaque = 0xff000000u;

constexpr quint32 rgb32(quint32 red, quint32 green, quint32 blue)
{
    return opaque | red << 16 | green << 8 | blue;
}

constexpr quint16 rgb16(quint32 red, quint32 green, quint32 blue)
{
    return quint16((red & 0xf8) << 8 | (green & 0xfc) << 3 | blue >> 3);
}

// Hides a constant from the optimiser so that it stays in a register: ARM combines a register
// with a shifted register in one instruction, but spends a second one on a wide immediate.
template<typename Value>
Value inRegister(Value value)
{
#if defined(__GNUC__)
    asm("" : "+r"(value));
#endif
    return value;
}

// An aligned word in memory; ARMv5 has no unaligned word loads.
quint32 wordAt(const uchar *bytes)
{
    Q_ASSERT((reinterpret_cast<std::uintptr_t>(bytes) & 3) == 0);
    quint32 word;
    std::memcpy(&word, __builtin_assume_aligned(bytes, 4), sizeof word);
    return word;
}

// Pixels to convert one by one until the source is word-aligned: each 3-byte pixel moves the
// address one byte back modulo 4.
int pixelsToAlignment(const uchar *bgr, int count)
{
    const int misalignment = int(reinterpret_cast<std::uintptr_t>(bgr) & 3);
    return misalignment < count ? misalignment : count;
}

// A byte's entry is its grey in the target format. Words even for RGB16: ARMv5 scales an
// index for word loads only.
template<typename Convert>
constexpr std::array<quint32, 256> grayTable(Convert convert)
{
    std::array<quint32, 256> table {};
    for (quint32 gray = 0; gray < 256; ++gray)
        table[gray] = convert(gray);
    return table;
}

constexpr std::array<quint32, 256> grayRgb32
    = grayTable([](quint32 gray) { return rgb32(gray, gray, gray); });
constexpr std::array<quint32, 256> grayRgb16
    = grayTable([](quint32 gray) { return quint32(rgb16(gray, gray, gray)); });

template<typename Pixel>
void grayToTable(const uchar *gray, Pixel *target, int count,
                 const std::array<quint32, 256> &entries)
{
    // Left to itself, GCC reaches both tables from one base and adds an offset every pixel.
    const quint32 *table = inRegister(entries.data());
    for (; count >= 4; count -= 4, gray += 4, target += 4) {
        target[0] = Pixel(table[gray[0]]);
        target[1] = Pixel(table[gray[1]]);
        target[2] = Pixel(table[gray[2]]);
        target[3] = Pixel(table[gray[3]]);
    }
    for (; count > 0; --count)
        *target++ = Pixel(table[*gray++]);
}

struct Rgb16Masks
{
    quint32 red;
    quint32 green;
    quint32 blue;
};

// Four pixels from three aligned words (see bgrToRgb32), each channel's top bits taken straight
// from the word that holds them; a field at a word's top needs no mask.
Q_ALWAYS_INLINE void fourBgrToRgb16(const uchar *bgr, quint16 *rgb16Row, const Rgb16Masks &masks)
{
    const quint32 first = wordAt(bgr);
    const quint32 second = wordAt(bgr + 4);
    const quint32 third = wordAt(bgr + 8);
    const auto [red, green, blue] = masks;
    rgb16Row[0] = quint16((first >> 8 & red) | (first >> 5 & green) | (first >> 3 & blue));
    rgb16Row[1] = quint16((second & red) | (second << 3 & green) | first >> 27);
    rgb16Row[2] = quint16((third << 8 & red) | (second >> 21 & green) | (second >> 19 & blue));
    rgb16Row[3] = quint16((third >> 16 & red) | (third >> 13 & green) | (third >> 11 & blue));
}

} // namespace

void bgrToRgb32(const uchar *bgr, quint32 *rgb32Row, int count)
{
    const int head = pixelsToAlignment(bgr, count);
    for (int i = 0; i < head; ++i, bgr += 3)
        *rgb32Row++ = rgb32(bgr[2], bgr[1], bgr[0]);
    count -= head;
    const quint32 alpha = inRegister(opaque);
    // Three words hold four pixels: B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3.
    for (; count >= 4; count -= 4, bgr += 12, rgb32Row += 4) {
        const quint32 first = wordAt(bgr);
        const quint32 second = wordAt(bgr + 4);
        const quint32 third = wordAt(bgr + 8);
        rgb32Row[0] = alpha | first;
        rgb32Row[1] = alpha | first >> 24 | second << 8;
        rgb32Row[2] = alpha | second >> 16 | third << 16;
        rgb32Row[3] = alpha | third >> 8;
    }
    for (; count > 0; --count, bgr += 3)
        *rgb32Row++ = rgb32(bgr[2], bgr[1], bgr[0]);
}

void bgrToRgb16(const uchar *bgr, quint16 *rgb16Row, int count)
{
    const int head = pixelsToAlignment(bgr, count);
    for (int i = 0; i < head; ++i, bgr += 3)
        *rgb16Row++ = rgb16(bgr[2], bgr[1], bgr[0]);
    count -= head;
    const Rgb16Masks masks {inRegister(0xf800u), inRegister(0x07e0u), inRegister(0x001fu)};
    // Eight pixels a round spread the loop's own instructions thinner.
    for (; count >= 8; count -= 8, bgr += 24, rgb16Row += 8) {
        fourBgrToRgb16(bgr, rgb16Row, masks);
        fourBgrToRgb16(bgr + 12, rgb16Row + 4, masks);
    }
    for (; count > 0; --count, bgr += 3)
        *rgb16Row++ = rgb16(bgr[2], bgr[1], bgr[0]);
}

void grayToRgb32(const uchar *gray, quint32 *rgb32Row, int count)
{
    grayToTable(gray, rgb32Row, count, grayRgb32);
}

void grayToRgb16(const uchar *gray, quint16 *rgb16Row, int count)
{
    grayToTable(gray, rgb16Row, count, grayRgb16);
}

void bgraToRgb16(const uchar *bgra, quint16 *rgb16Row, int count)
{
    for (; count > 0; --count, bgra += 4)
        *rgb16Row++ = rgb16(bgra[2], bgra[1], bgra[0]);
}
