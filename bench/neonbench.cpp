// The NEON conversions beside the library's and OpenCV's, on a NEON core (an arm64 or armhf
// build, under qemu-aarch64 or qemu-arm with the insncount plugin, or on a board):
//   1. every NEON conversion checked: Y'CbCr to B,G,R within one level of the exact colours,
//      for 4:2:0 and 4:2:2, limited and full range, even and odd sizes; B,G,R to RGB32 and
//      RGB16 exactly as the word-wise loops give them, at every start and length of a row;
//   2. one 640 x 480 frame through each way, marked for the insncount plugin as phases from
//      neonMarkPhase on, in the order `ways` below names them.
// Exits non-zero where a check fails or the core has no NEON.
#include "insnmark.h"
#include "neonconverter.h"
#include "pixelconvert.h"
#include "yuv422converter.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int neonMarkPhase = 8;

using Scale = int (*)(SwsContext *, const std::uint8_t *const[], const int[], int, int,
                      std::uint8_t *const[], const int[]);

// The library's own sws_scale: the program's stand-in sits in front of it.
Scale libraryScale()
{
    static const auto next = reinterpret_cast<Scale>(::dlsym(RTLD_NEXT, "sws_scale"));
    return next;
}

struct Planes
{
    int width;
    int height;
    int rowsPerChromaRow;
    std::vector<std::uint8_t> plane[3];
    int stride[3];

    Planes(int w, int h, int chromaRows, std::mt19937 &random)
        : width(w)
        , height(h)
        , rowsPerChromaRow(chromaRows)
    {
        // Rows a little longer than the pixels, as a decoder's are.
        stride[0] = w + 5;
        stride[1] = stride[2] = (w + 1) / 2 + 3;
        const int rows[3]
            = {h, (h + chromaRows - 1) / chromaRows, (h + chromaRows - 1) / chromaRows};
        for (int p = 0; p < 3; ++p) {
            plane[p].resize(size_t(stride[p]) * size_t(rows[p]));
            for (std::uint8_t &sample : plane[p])
                sample = std::uint8_t(random());
        }
    }
    std::array<const std::uint8_t *, 3> pointers() const
    {
        return {plane[0].data(), plane[1].data(), plane[2].data()};
    }
};

SwsContext *scalerFor(const Planes &planes, bool fullRange)
{
    const AVPixelFormat format = planes.rowsPerChromaRow == 2
        ? (fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P)
        : (fullRange ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P);
    // As OpenCV's reader asks for it.
    return sws_getContext(planes.width, planes.height, format, planes.width, planes.height,
                          AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
}

ColourDetails detailsOf(SwsContext *context)
{
    ColourDetails details;
    int *inverse = nullptr;
    int *table = nullptr;
    int fullRange = 0;
    int outputRange = 0;
    sws_getColorspaceDetails(context, &inverse, &fullRange, &table, &outputRange,
                             &details.brightness, &details.contrast, &details.saturation);
    std::copy(inverse, inverse + 4, details.coefficients.begin());
    details.fullRange = fullRange != 0;
    return details;
}

// The largest difference of any channel from the exact colours the details give.
int largestDifference(const Planes &planes, const ColourDetails &details,
                      const std::vector<std::uint8_t> &bgr, int bgrStride)
{
    const ColourCoefficients c = adjustedCoefficients(details);
    int largest = 0;
    for (int y = 0; y < planes.height; ++y) {
        const int chromaRow = y / planes.rowsPerChromaRow;
        for (int x = 0; x < planes.width; ++x) {
            const double luma = double(c.luma)
                * (planes.plane[0][size_t(y * planes.stride[0] + x)] * 65536.0
                   - double(c.lumaOffset))
                / 65536.0;
            const int u = planes.plane[1][size_t(chromaRow * planes.stride[1] + x / 2)] - 128;
            const int v = planes.plane[2][size_t(chromaRow * planes.stride[2] + x / 2)] - 128;
            const double exact[3]
                = {luma + double(c.blue) * u,
                   luma + double(c.greenFromBlue) * u + double(c.greenFromRed) * v,
                   luma + double(c.red) * v};
            for (int channel = 0; channel < 3; ++channel) {
                const int expected
                    = int(std::lround(std::clamp(exact[channel] / 65536.0, 0.0, 255.0)));
                const int shown = bgr[size_t(y * bgrStride + 3 * x + channel)];
                largest = std::max(largest, std::abs(shown - expected));
            }
        }
    }
    return largest;
}

bool checkYuv(std::mt19937 &random)
{
    bool good = true;
    std::printf("Y'CbCr to B,G,R, largest difference from the exact colours (levels):\n");
    for (const int chromaRows : {2, 1}) {
        for (const bool fullRange : {false, true}) {
            for (const auto &[width, height] :
                 {std::pair {16, 2}, {17, 3}, {1, 1}, {33, 5}, {321, 241}, {640, 480}}) {
                const Planes planes(width, height, chromaRows, random);
                SwsContext *context = scalerFor(planes, fullRange);
                const ColourDetails details = detailsOf(context);
                const NeonYuvConverter converter(details);
                const int bgrStride = 3 * width + 7;
                std::vector<std::uint8_t> neon(size_t(bgrStride) * size_t(height), 0);
                std::vector<std::uint8_t> library = neon;
                converter.convert(planes.pointers().data(), planes.stride, width, height,
                                  chromaRows, neon.data(), bgrStride);
                std::uint8_t *const out[] = {library.data()};
                libraryScale()(context, planes.pointers().data(), planes.stride, 0, height, out,
                               &bgrStride);
                sws_freeContext(context);
                // Past each row's pixels the target stays as it was.
                bool untouched = true;
                for (int y = 0; y < height; ++y) {
                    for (int x = 3 * width; x < bgrStride; ++x)
                        untouched = untouched && neon[size_t(y * bgrStride + x)] == 0;
                }
                const int neonDifference = largestDifference(planes, details, neon, bgrStride);
                const int libraryDifference
                    = largestDifference(planes, details, library, bgrStride);
                const bool passed = converter.valid() && neonDifference <= 1 && untouched;
                std::printf("  4:2:%d %-7s %4dx%-4d NEON %d, swscale %d%s\n",
                            chromaRows == 2 ? 0 : 2, fullRange ? "full" : "limited", width, height,
                            neonDifference, libraryDifference, passed ? "" : "  FAILED");
                good = good && passed;
            }
        }
    }
    return good;
}

template<typename Pixel>
bool rowsAgree(void (*neon)(const std::uint8_t *, Pixel *, int),
               void (*wordWise)(const uchar *, Pixel *, int), std::mt19937 &random)
{
    std::vector<std::uint8_t> bgr(3 * 80 + 4);
    for (std::uint8_t &byte : bgr)
        byte = std::uint8_t(random());
    for (int start = 0; start < 4; ++start) {
        for (int count = 0; count <= 70; ++count) {
            // A guard pixel on each side shows any write outside the row.
            std::vector<Pixel> fromNeon(size_t(count) + 2, Pixel(0x5a5a5a5a));
            std::vector<Pixel> fromWords = fromNeon;
            neon(bgr.data() + start, fromNeon.data() + 1, count);
            wordWise(bgr.data() + start, fromWords.data() + 1, count);
            if (fromNeon != fromWords)
                return false;
        }
    }
    return true;
}

bool checkScreenRows(std::mt19937 &random)
{
    const bool rgb32 = rowsAgree(neonBgrToRgb32, bgrToRgb32, random);
    const bool rgb16 = rowsAgree(neonBgrToRgb16, bgrToRgb16, random);
    std::printf("B,G,R to RGB32 as the word-wise loops: %s\nB,G,R to RGB16 as the word-wise "
                "loops: %s\n",
                rgb32 ? "yes" : "NO", rgb16 ? "yes" : "NO");
    return rgb32 && rgb16;
}

void mark(int phase, int edge)
{
    syscall(SYS_getpid, INSNMARK_MAGIC, phase, edge);
}

// Each way once unmarked, to warm OpenCV's and the library's set-up, then once marked.
template<typename Work>
void marked(int phase, Work work)
{
    work();
    mark(phase, insnMarkBegin);
    work();
    mark(phase, insnMarkEnd);
}

void markWays(std::mt19937 &random)
{
    const int width = insnMarkConversionWidth;
    const int height = insnMarkConversionHeight;
    const Planes planes(width, height, 2, random);
    SwsContext *context = scalerFor(planes, false);
    const NeonYuvConverter converter(detailsOf(context));
    // OpenCV's I420 layout: the three planes one after the other, without row padding.
    cv::Mat i420(height * 3 / 2, width, CV_8UC1);
    cv::randu(i420, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat bgr(height, width, CV_8UC3);
    cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat bgrOut(height, width, CV_8UC3);
    cv::Mat bgra(height, width, CV_8UC4);
    cv::Mat rgb16(height, width, CV_8UC2);
    std::uint8_t *const out[] = {bgrOut.data};
    const int outStride = int(bgrOut.step);
    const int pixels = width * height;

    int phase = neonMarkPhase;
    marked(phase++, [&] {
        converter.convert(planes.pointers().data(), planes.stride, width, height, 2, bgrOut.data,
                          outStride);
    });
    marked(phase++, [&] {
        libraryScale()(context, planes.pointers().data(), planes.stride, 0, height, out,
                       &outStride);
    });
    marked(phase++, [&] { cv::cvtColor(i420, bgrOut, cv::COLOR_YUV2BGR_I420); });
    marked(phase++,
           [&] { neonBgrToRgb32(bgr.data, reinterpret_cast<std::uint32_t *>(bgra.data), pixels); });
    marked(phase++, [&] { bgrToRgb32(bgr.data, reinterpret_cast<quint32 *>(bgra.data), pixels); });
    marked(phase++, [&] { cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA); });
    marked(phase++, [&] {
        neonBgrToRgb16(bgr.data, reinterpret_cast<std::uint16_t *>(rgb16.data), pixels);
    });
    marked(phase++, [&] { bgrToRgb16(bgr.data, reinterpret_cast<quint16 *>(rgb16.data), pixels); });
    marked(phase++, [&] { cv::cvtColor(bgr, rgb16, cv::COLOR_BGR2BGR565); });
    sws_freeContext(context);
}

} // namespace

int main()
{
    if (!neonAvailable()) {
        std::fprintf(stderr, "neonbench: this core has no NEON, or this build no NEON code\n");
        return 1;
    }
    // One thread, as the program converts, and as the plugin counts exactly.
    cv::setNumThreads(1);
    std::mt19937 random(1);
    const bool yuv = checkYuv(random);
    const bool rows = checkScreenRows(random);
    markWays(random);
    std::printf("Marked 640x480: YUV to BGR by NEON, the library, OpenCV; BGR to RGB32 by NEON, "
                "word-wise, OpenCV; BGR to RGB16 the same (phases %d on)\n",
                neonMarkPhase);
    return yuv && rows ? 0 : 1;
}
