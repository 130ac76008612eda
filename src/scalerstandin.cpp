// The program's own sws_scale, which the OpenCV reader's calls reach first (exported to the
// shared libraries, or put in with --wrap where FFmpeg is linked in). It converts whole planar
// 4:2:0 and 4:2:2 frames to B,G,R itself on NEON cores, for which swscale has only its C
// converter for that output; and, on other cores, planar 4:2:2 frames where the library's
// converter gives each odd row the chroma of the row above, as FFmpeg 5.1's C converter does
// (7.1's does not): on every build without a SIMD converter for the pair, all ARM ones among
// them. Everything else goes on to the library.
#include "neonconverter.h"
#include "yuv422converter.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Scale = int (*)(SwsContext *, const std::uint8_t *const[], const int[], int, int,
                      std::uint8_t *const[], const int[]);

// A scaler as the library chooses its converter for it.
struct ScalerKind
{
    std::int64_t format = AV_PIX_FMT_NONE;
    std::int64_t width = 0;
    bool oddHeight = false;
    std::int64_t flags = 0;
    int cpuFlags = 0;

    bool operator==(const ScalerKind &other) const
    {
        return format == other.format && width == other.width && oddHeight == other.oddHeight
            && flags == other.flags && cpuFlags == other.cpuFlags;
    }
};

std::int64_t option(SwsContext *context, const char *name)
{
    std::int64_t value = -1;
    return av_opt_get_int(context, name, 0, &value) < 0 ? -1 : value;
}

bool planar422(std::int64_t format)
{
    return format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P;
}

bool planar420(std::int64_t format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Whether the library converts two rows that differ only in chroma to the same colours: it
// gives the second row the first's chroma. Tried once on two (or three) rows of the scaler's
// width, with its flags, as the library would convert them.
bool sharesChromaBetweenRows(Scale scale, const ScalerKind &kind)
{
    const int width = int(kind.width);
    const int rows = kind.oddHeight ? 3 : 2;
    SwsContext *trial
        = sws_getContext(width, rows, AVPixelFormat(kind.format), width, rows, AV_PIX_FMT_BGR24,
                         int(kind.flags), nullptr, nullptr, nullptr);
    if (!trial)
        return false;
    // Strides with room beyond the row: SIMD converters read and write whole blocks.
    const int lumaStride = (width + 63) / 64 * 64 + 64;
    const int chromaStride = lumaStride / 2;
    const int bgrStride = 3 * lumaStride;
    std::vector<std::uint8_t> luma(size_t(lumaStride) * rows, 81);
    std::vector<std::uint8_t> blueDifference(size_t(chromaStride) * rows, 90);
    std::vector<std::uint8_t> redDifference(size_t(chromaStride) * rows, 240);
    // Red in the first row, blue in the second, the same luma in both.
    std::fill_n(blueDifference.begin() + chromaStride, chromaStride, 240);
    std::fill_n(redDifference.begin() + chromaStride, chromaStride, 110);
    std::vector<std::uint8_t> bgr(size_t(bgrStride) * rows);
    const std::uint8_t *const planes[] = {luma.data(), blueDifference.data(), redDifference.data()};
    const int strides[] = {lumaStride, chromaStride, chromaStride};
    std::uint8_t *const out[] = {bgr.data()};
    const int outStrides[] = {bgrStride};
    const bool converted = scale(trial, planes, strides, 0, rows, out, outStrides) > 0;
    sws_freeContext(trial);
    return converted && std::equal(bgr.begin(), bgr.begin() + 3, bgr.begin() + bgrStride);
}

std::mutex cacheLock;

bool libraryMixesRows(Scale scale, const ScalerKind &kind)
{
    static std::vector<std::pair<ScalerKind, bool>> known;
    const std::lock_guard<std::mutex> hold(cacheLock);
    for (const auto &[seen, mixes] : known) {
        if (seen == kind)
            return mixes;
    }
    const bool mixes = sharesChromaBetweenRows(scale, kind);
    known.emplace_back(kind, mixes);
    return mixes;
}

std::shared_ptr<const Yuv422Converter> converterFor(const ColourDetails &details)
{
    static std::shared_ptr<const Yuv422Converter> last;
    static ColourDetails lastDetails;
    const std::lock_guard<std::mutex> hold(cacheLock);
    if (!last || !(lastDetails == details)) {
        last = std::make_shared<const Yuv422Converter>(details);
        lastDetails = details;
    }
    return last;
}

bool colourDetails(SwsContext *context, ColourDetails &details)
{
    int *inverse = nullptr;
    int *table = nullptr;
    int fullRange = 0;
    int outputRange = 0;
    if (sws_getColorspaceDetails(context, &inverse, &fullRange, &table, &outputRange,
                                 &details.brightness, &details.contrast, &details.saturation)
            < 0
        || !inverse)
        return false;
    std::copy(inverse, inverse + 4, details.coefficients.begin());
    details.fullRange = fullRange != 0;
    return true;
}

// A slice from the frame's first row, at the frame's own size, with its planes and the B,G,R
// target given: what the program's own converters take.
struct WholeFrame
{
    std::int64_t format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
};

bool wholeFrameToBgr(SwsContext *context, const std::uint8_t *const source[],
                     const int sourceStrides[], int sliceStart, int sliceRows,
                     std::uint8_t *const target[], const int targetStrides[], WholeFrame &frame)
{
    if (!context || !source || !sourceStrides || !target || !targetStrides || sliceStart != 0)
        return false;
    // The format first: other frames go on after one look-up.
    frame.format = option(context, "src_format");
    if (!(planar420(frame.format) || planar422(frame.format))
        || option(context, "dst_format") != AV_PIX_FMT_BGR24)
        return false;
    const std::int64_t width = option(context, "srcw");
    const std::int64_t height = option(context, "srch");
    if (option(context, "dstw") != width || option(context, "dsth") != height || width <= 0
        || width > 1 << 16 || height > 1 << 16 || sliceRows <= 0 || sliceRows > height)
        return false;
    for (int plane = 0; plane < 3; ++plane) {
        if (!source[plane] || sourceStrides[plane] <= 0)
            return false;
    }
    if (!target[0] || targetStrides[0] < 3 * width)
        return false;
    frame.width = int(width);
    frame.height = int(height);
    return true;
}

// NEON cores: every whole frame, unless the caller asked for the library's exact rounding.
#ifdef CLIPVIEW_NEON
bool convertedWithNeon(SwsContext *context, const WholeFrame &frame,
                       const std::uint8_t *const source[], const int sourceStrides[], int sliceRows,
                       std::uint8_t *const target[], const int targetStrides[])
{
    if (!neonAvailable() || sliceRows != frame.height
        || (option(context, "sws_flags") & (SWS_ACCURATE_RND | SWS_BITEXACT)) != 0)
        return false;
    ColourDetails details;
    if (!colourDetails(context, details))
        return false;
    const NeonYuvConverter converter(details);
    if (!converter.valid())
        return false;
    converter.convert(source, sourceStrides, frame.width, sliceRows,
                      planar420(frame.format) ? 2 : 1, target[0], targetStrides[0]);
    return true;
}
#else
bool convertedWithNeon(SwsContext *, const WholeFrame &, const std::uint8_t *const[], const int[],
                       int, std::uint8_t *const[], const int[])
{
    return false;
}
#endif

// Other cores: 4:2:2 frames that the library would get wrong.
bool convertedAs422(Scale scale, SwsContext *context, const WholeFrame &frame,
                    const std::uint8_t *const source[], const int sourceStrides[], int sliceRows,
                    std::uint8_t *const target[], const int targetStrides[])
{
    if (!planar422(frame.format))
        return false;
    ColourDetails details;
    if (!colourDetails(context, details))
        return false;
    const ScalerKind kind {frame.format, frame.width, frame.height % 2 != 0,
                           option(context, "sws_flags"), av_get_cpu_flags()};
    if (!libraryMixesRows(scale, kind))
        return false;
    const std::shared_ptr<const Yuv422Converter> converter = converterFor(details);
    if (!converter->valid())
        return false;
    converter->convert(source, sourceStrides, frame.width, sliceRows, target[0], targetStrides[0]);
    return true;
}

// Converts the slice with the program's own converter where one takes it; false where the
// library is to.
bool convertedHere(Scale scale, SwsContext *context, const std::uint8_t *const source[],
                   const int sourceStrides[], int sliceStart, int sliceRows,
                   std::uint8_t *const target[], const int targetStrides[])
{
    WholeFrame frame;
    if (!wholeFrameToBgr(context, source, sourceStrides, sliceStart, sliceRows, target,
                         targetStrides, frame))
        return false;
    return convertedWithNeon(context, frame, source, sourceStrides, sliceRows, target,
                             targetStrides)
        || convertedAs422(scale, context, frame, source, sourceStrides, sliceRows, target,
                          targetStrides);
}

int scaleWithStandIn(Scale scale, SwsContext *context, const std::uint8_t *const source[],
                     const int sourceStrides[], int sliceStart, int sliceRows,
                     std::uint8_t *const target[], const int targetStrides[])
{
    if (!scale)
        return AVERROR(ENOSYS);
    if (convertedHere(scale, context, source, sourceStrides, sliceStart, sliceRows, target,
                      targetStrides))
        return sliceRows;
    return scale(context, source, sourceStrides, sliceStart, sliceRows, target, targetStrides);
}

} // namespace

extern "C" {
#ifdef CLIPVIEW_WRAPPED_SCALER
// Linked in with FFmpeg (--wrap): every call to sws_scale in the program comes here.
int __real_sws_scale(SwsContext *, const std::uint8_t *const[], const int[], int, int,
                     std::uint8_t *const[], const int[]);
int __wrap_sws_scale(SwsContext *context, const std::uint8_t *const source[],
                     const int sourceStrides[], int sliceStart, int sliceRows,
                     std::uint8_t *const target[], const int targetStrides[])
{
    return scaleWithStandIn(__real_sws_scale, context, source, sourceStrides, sliceStart, sliceRows,
                            target, targetStrides);
}
#else
int sws_scale(SwsContext *context, const std::uint8_t *const source[], const int sourceStrides[],
              int sliceStart, int sliceRows, std::uint8_t *const target[],
              const int targetStrides[])
{
    static const auto next = reinterpret_cast<Scale>(::dlsym(RTLD_NEXT, "sws_scale"));
    return scaleWithStandIn(next, context, source, sourceStrides, sliceStart, sliceRows, target,
                            targetStrides);
}
#endif
}
