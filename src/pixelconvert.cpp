#include "pixelconvert.h"

#include "neonconverter.h"

#if defined(CLIPVIEW_NEON) && defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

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

// Fields of two RGB16 pixels in one word: five bits at the foot of each half (blue, or red on
// its way up), and the six of green.
struct Rgb16Masks
{
    quint32 fives = inRegister(0x001f001fu);
    quint32 greens = inRegister(0x07e007e0u);
    quint32 red = inRegister(0x07c0u);
};

constexpr quint32 rotateRight(quint32 word, int bits)
{
    return word >> bits | word << (32 - bits);
}

struct Rgb16Pair
{
    quint32 low;
    quint32 high;
};

// Two words of two RGB16 pixels each from four B,G,R pixels in three aligned words:
// B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3. Every operation is one ARM instruction, a mask and a
// shifted word; where red and blue sit 16 bits apart, one mask takes both, and a shifted copy
// moves red into place, its other copy landing in the half that a later shift drops.

Q_ALWAYS_INLINE Rgb16Pair fourBgrToRgb16(quint32 first, quint32 second, quint32 third,
                                         const Rgb16Masks &masks)
{
    // Pixel 0 in the top half: red and blue from the word turned round, green beside them.
    const quint32 redBlue0 = rotateRight(first, 19) & masks.fives;
    const quint32 pixel0 = (redBlue0 | redBlue0 << 27) | (first << 11 & masks.greens);
    // Pixel 1: red where it lies, blue from the top of the first word, green in the top half.
    const quint32 redBlue1 = (second & 0xf800u) | first >> 27;
    const quint32 low = (second << 19 & masks.greens) | redBlue1 << 16 | pixel0 >> 16;
    // Pixel 2: green from the top of the second word, with red five bits below where it goes.
    const quint32 redGreen2 = (third << 3 & masks.red) | second >> 26;
    const quint32 pixel2 = (second >> 19 & masks.fives) | redGreen2 << 5;
    // Pixel 3 in the bottom half, red copied down from 16 bits up.
    const quint32 redBlue3 = third >> 11 & masks.fives;
    const quint32 pixel3 = (redBlue3 | redBlue3 >> 5) | (third >> 13 & masks.greens);
    return {low, pixel2 | pixel3 << 16};
}

// The same for two B,G,R,A pixels in two aligned words: as pixels 0 and 3 above.
Q_ALWAYS_INLINE quint32 twoBgraToRgb16(quint32 first, quint32 second, const Rgb16Masks &masks)
{
    const quint32 redBlue0 = rotateRight(first, 19) & masks.fives;
    const quint32 pixel0 = (redBlue0 | redBlue0 << 27) | (first << 11 & masks.greens);
    const quint32 redBlue1 = second >> 3 & masks.fives;
    // Left to itself, GCC shifts pixel 1 on its own before combining.
    const quint32 pixel1
        = inRegister((second << 11 & masks.greens) | (redBlue1 | redBlue1 >> 5) << 16);
    return pixel1 | pixel0 >> 16;
}

bool wordAligned(const void *address)
{
    return (reinterpret_cast<std::uintptr_t>(address) & 3) == 0;
}

// Two pixels into a row that is word-aligned, or only halfword-aligned.
template<bool aligned>
Q_ALWAYS_INLINE void storeTwo(quint16 *target, quint32 pixels)
{
    if constexpr (aligned) {
        Q_ASSERT(wordAligned(target));
        std::memcpy(__builtin_assume_aligned(target, 4), &pixels, sizeof pixels);
    } else {
        target[0] = quint16(pixels);
        target[1] = quint16(pixels >> 16);
    }
}

#if defined(__GNUC__) && defined(__arm__) && !defined(__thumb__)
// GCC gives every word its own load and store; ARM's ldm and stm move several words in one
// instruction and step the pointer on. They take registers in ascending order, hence the fixed
// ones.
#define PIXELCONVERT_BLOCK_MOVES 1

struct ThreeWords
{
    quint32 first;
    quint32 second;
    quint32 third;
};

Q_ALWAYS_INLINE ThreeWords takeThree(const uchar *&bytes)
{
    Q_ASSERT(wordAligned(bytes));
    register quint32 first asm("r8");
    register quint32 second asm("r9");
    register quint32 third asm("r10");
    asm("ldmia %[at]!, {%[first], %[second], %[third]}"
        : [at] "+r"(bytes), [first] "=r"(first), [second] "=r"(second), [third] "=r"(third)
        : "m"(*reinterpret_cast<const quint32(*)[3]>(bytes)));
    return {first, second, third};
}

struct FourWords
{
    quint32 first;
    quint32 second;
    quint32 third;
    quint32 fourth;
};

Q_ALWAYS_INLINE FourWords takeFour(const uchar *&bytes)
{
    Q_ASSERT(wordAligned(bytes));
    register quint32 first asm("r8");
    register quint32 second asm("r9");
    register quint32 third asm("r10");
    register quint32 fourth asm("r12");
    asm("ldmia %[at]!, {%[first], %[second], %[third], %[fourth]}"
        : [at] "+r"(bytes), [first] "=r"(first), [second] "=r"(second), [third] "=r"(third),
          [fourth] "=r"(fourth)
        : "m"(*reinterpret_cast<const quint32(*)[4]>(bytes)));
    return {first, second, third, fourth};
}

template<typename Pixel>
Q_ALWAYS_INLINE void putFour(Pixel *&target, quint32 a, quint32 b, quint32 c, quint32 d)
{
    Q_ASSERT(wordAligned(target));
    register quint32 first asm("r4") = a;
    register quint32 second asm("r5") = b;
    register quint32 third asm("r6") = c;
    register quint32 fourth asm("r7") = d;
    asm("stmia %[at]!, {%[first], %[second], %[third], %[fourth]}"
        : [at] "+r"(target), "=m"(*reinterpret_cast<quint32(*)[4]>(target))
        : [first] "r"(first), [second] "r"(second), [third] "r"(third), [fourth] "r"(fourth));
}

Q_ALWAYS_INLINE void eightBgrToRgb16(const uchar *&bgr, quint16 *&rgb16Row, const Rgb16Masks &masks)
{
    // Plain values, not pairs, keep GCC from parking the first results on the stack.
    const ThreeWords front = takeThree(bgr);
    const quint32 first = fourBgrToRgb16(front.first, front.second, front.third, masks).low;
    const quint32 second = fourBgrToRgb16(front.first, front.second, front.third, masks).high;
    const ThreeWords back = takeThree(bgr);
    const Rgb16Pair right = fourBgrToRgb16(back.first, back.second, back.third, masks);
    putFour(rgb16Row, first, second, right.low, right.high);
}

Q_ALWAYS_INLINE void eightBgraToRgb16(const uchar *&bgra, quint16 *&rgb16Row,
                                      const Rgb16Masks &masks)
{
    const FourWords front = takeFour(bgra);
    const quint32 first = twoBgraToRgb16(front.first, front.second, masks);
    const quint32 second = twoBgraToRgb16(front.third, front.fourth, masks);
    const FourWords back = takeFour(bgra);
    putFour(rgb16Row, first, second, twoBgraToRgb16(back.first, back.second, masks),
            twoBgraToRgb16(back.third, back.fourth, masks));
}

// Eight B,G,R,A words made opaque in the registers one ldm fills and one stm empties: the
// fourth byte is no alpha of the screen's, and an RGB32 pixel with another top byte is invalid
// once drawn premultiplied. 0xff000000 fits in an orr's immediate.
Q_ALWAYS_INLINE void eightBgraToRgb32(const uchar *&bgra, quint32 *&rgb32Row)
{
    Q_ASSERT(wordAligned(bgra) && wordAligned(rgb32Row));
    asm("ldmia %[from]!, {r4, r5, r6, r7, r8, r9, r10, r12}\n\t"
        "orr r4, r4, #0xff000000\n\t"
        "orr r5, r5, #0xff000000\n\t"
        "orr r6, r6, #0xff000000\n\t"
        "orr r7, r7, #0xff000000\n\t"
        "orr r8, r8, #0xff000000\n\t"
        "orr r9, r9, #0xff000000\n\t"
        "orr r10, r10, #0xff000000\n\t"
        "orr r12, r12, #0xff000000\n\t"
        "stmia %[to]!, {r4, r5, r6, r7, r8, r9, r10, r12}"
        : [from] "+r"(bgra), [to] "+r"(rgb32Row), "=m"(*reinterpret_cast<quint32(*)[8]>(rgb32Row))
        : "m"(*reinterpret_cast<const quint32(*)[8]>(bgra))
        : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12");
}

// As bgrToRgb32's loop; GCC would otherwise shift one word on its own before combining.
Q_ALWAYS_INLINE void fourBgrToRgb32(const uchar *&bgr, quint32 *&rgb32Row, quint32 alpha)
{
    const ThreeWords words = takeThree(bgr);
    putFour(rgb32Row, alpha | words.first,
            inRegister(alpha | words.first >> 24) | words.second << 8,
            inRegister(alpha | words.second >> 16) | words.third << 16, alpha | words.third >> 8);
}
#endif

template<bool aligned>
int bgrWordsToRgb16(const uchar *bgr, quint16 *rgb16Row, int count)
{
    const Rgb16Masks masks;
    int done = 0;
#if defined(PIXELCONVERT_BLOCK_MOVES)
    // 32 pixels a round spread the loop's own instructions thinner.
    if constexpr (aligned) {
        done = count & ~31;
        for (const uchar *const end = bgr + 3 * done; bgr != end;) {
            eightBgrToRgb16(bgr, rgb16Row, masks);
            eightBgrToRgb16(bgr, rgb16Row, masks);
            eightBgrToRgb16(bgr, rgb16Row, masks);
            eightBgrToRgb16(bgr, rgb16Row, masks);
        }
    }
#endif
    for (; count - done >= 4; done += 4, bgr += 12, rgb16Row += 4) {
        const Rgb16Pair pixels
            = fourBgrToRgb16(wordAt(bgr), wordAt(bgr + 4), wordAt(bgr + 8), masks);
        storeTwo<aligned>(rgb16Row, pixels.low);
        storeTwo<aligned>(rgb16Row + 2, pixels.high);
    }
    return done;
}

int bgraWordsToRgb16(const uchar *bgra, quint16 *rgb16Row, int count)
{
    const Rgb16Masks masks;
    int done = 0;
#if defined(PIXELCONVERT_BLOCK_MOVES)
    done = count & ~31;
    for (const uchar *const end = bgra + 4 * done; bgra != end;) {
        eightBgraToRgb16(bgra, rgb16Row, masks);
        eightBgraToRgb16(bgra, rgb16Row, masks);
        eightBgraToRgb16(bgra, rgb16Row, masks);
        eightBgraToRgb16(bgra, rgb16Row, masks);
    }
#endif
    for (; count - done >= 2; done += 2, bgra += 8, rgb16Row += 2)
        storeTwo<true>(rgb16Row, twoBgraToRgb16(wordAt(bgra), wordAt(bgra + 4), masks));
    return done;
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
#if defined(PIXELCONVERT_BLOCK_MOVES)
    if (wordAligned(rgb32Row)) {
        const int rounds = count / 16;
        count -= 16 * rounds;
        for (const uchar *const end = bgr + 48 * rounds; bgr != end;) {
            fourBgrToRgb32(bgr, rgb32Row, alpha);
            fourBgrToRgb32(bgr, rgb32Row, alpha);
            fourBgrToRgb32(bgr, rgb32Row, alpha);
            fourBgrToRgb32(bgr, rgb32Row, alpha);
        }
    }
#endif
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
    // Rows of QImage start on a word, but after an odd head the pixels are a halfword off.
    const int done = wordAligned(rgb16Row) ? bgrWordsToRgb16<true>(bgr, rgb16Row, count)
                                           : bgrWordsToRgb16<false>(bgr, rgb16Row, count);
    bgr += 3 * done;
    rgb16Row += done;
    for (count -= done; count > 0; --count, bgr += 3)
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

void bgraToRgb32(const uchar *bgra, quint32 *rgb32Row, int count)
{
#if defined(PIXELCONVERT_BLOCK_MOVES)
    // Four bytes a pixel: a row that starts off a word stays off it.
    if (wordAligned(bgra) && wordAligned(rgb32Row)) {
        const int rounds = count / 32;
        count -= 32 * rounds;
        for (const uchar *const end = bgra + 128 * rounds; bgra != end;) {
            eightBgraToRgb32(bgra, rgb32Row);
            eightBgraToRgb32(bgra, rgb32Row);
            eightBgraToRgb32(bgra, rgb32Row);
            eightBgraToRgb32(bgra, rgb32Row);
        }
    }
#endif
    for (; count > 0; --count, bgra += 4)
        *rgb32Row++ = rgb32(bgra[2], bgra[1], bgra[0]);
}

void bgraToRgb16(const uchar *bgra, quint16 *rgb16Row, int count)
{
    // Four bytes a pixel: a row that starts off a word stays off it, and so does its image.
    const int done
        = wordAligned(bgra) && wordAligned(rgb16Row) ? bgraWordsToRgb16(bgra, rgb16Row, count) : 0;
    bgra += 4 * done;
    rgb16Row += done;
    for (count -= done; count > 0; --count, bgra += 4)
        *rgb16Row++ = rgb16(bgra[2], bgra[1], bgra[0]);
}

bool neonAvailable()
{
#if !defined(CLIPVIEW_NEON)
    return false;
#elif defined(__aarch64__)
    return true;
#else
    static const bool available = (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
    return available;
#endif
}
