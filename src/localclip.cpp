#include "localclip.h"

#include "memorybudget.h"

#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace {

const char *const optionsVariable = "OPENCV_FFMPEG_CAPTURE_OPTIONS";
// Containers and elementary streams that hold their own frames. Playlists (hls, dash), scripts
// (concat) and image sequences (image2) are left out: they open further files or addresses.
const char *const allowedFormats = "avi,matroska,webm,mov,mp4,mpegts,mpeg,flv,asf,nut,ogg,h264,"
                                   "hevc,mjpeg,m4v,mpegvideo,ivf,yuv4mpegpipe,gif,jpeg_pipe,"
                                   "png_pipe";
const char *const allowedProtocols = "file";
// Stands in for the user's options when the variable is unset: once it is set, the reader
// adds nothing of its own.
const char *const defaultKey = "max_delay";
const char *const defaultValue = "500000";

// Reader options as FFmpeg's dictionary holds them, parsed and written with FFmpeg's own
// functions and the separators the OpenCV reader gives them, so that case rules, quoting and
// escaping are the reader's.
class Options
{
public:
    Options() = default;
    explicit Options(const char *text) { av_dict_parse_string(&entries, text, ";", "|", 0); }
    ~Options() { av_dict_free(&entries); }
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;

    const char *value(const char *key) const
    {
        const AVDictionaryEntry *entry = av_dict_get(entries, key, nullptr, 0);
        return entry ? entry->value : nullptr;
    }
    void set(const char *key, const char *value) { av_dict_set(&entries, key, value, 0); }
    // The entries in order, each as key and value.
    std::vector<const AVDictionaryEntry *> all() const
    {
        std::vector<const AVDictionaryEntry *> list;
        const AVDictionaryEntry *entry = nullptr;
        while ((entry = av_dict_get(entries, "", entry, AV_DICT_IGNORE_SUFFIX)))
            list.push_back(entry);
        return list;
    }
    std::string text() const
    {
        char *buffer = nullptr;
        if (av_dict_get_string(entries, &buffer, ';', '|') < 0)
            return {};
        const std::string joined(buffer);
        av_free(buffer);
        return joined;
    }
    // Handed over to a call that takes and returns what it does not use.
    AVDictionary **handle() { return &entries; }

private:
    AVDictionary *entries = nullptr;
};

std::vector<std::string> listItems(const std::string &list)
{
    std::vector<std::string> items;
    std::istringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');) {
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

// The items of `ours` that `theirs` also names; "none", which names nothing, if there are none.
std::string narrowed(const std::string &ours, const char *theirs)
{
    const std::vector<std::string> wanted = listItems(theirs);
    std::string common;
    for (const std::string &item : listItems(ours)) {
        if (std::find(wanted.begin(), wanted.end(), item) != wanted.end())
            common += (common.empty() ? "" : ",") + item;
    }
    return common.empty() ? "none" : common;
}

long long area(int width, int height)
{
    return (long long)std::max(width, 0) * std::max(height, 0);
}

long long alignedUp(long long value, long long alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

long long shiftedUp(long long value, int shift)
{
    return (value + (1LL << shift) - 1) >> shift;
}

// Bytes of one decoded picture of `format` as FFmpeg's buffer pools hold it: the width rounded
// so that every plane's rows are whole multiples of 64 bytes, with room for the edges that
// block decoders write. A frame one pixel wide takes 192 bytes a row in 4:2:0.
long long decodedPictureBytes(AVPixelFormat format, int width, int height)
{
    const AVPixFmtDescriptor *layout = av_pix_fmt_desc_get(format);
    if (!layout || (layout->flags & AV_PIX_FMT_FLAG_HWACCEL))
        layout = av_pix_fmt_desc_get(AV_PIX_FMT_YUV444P); // as large as 10-bit 4:2:0
    const bool yuv = !(layout->flags & AV_PIX_FMT_FLAG_RGB) && layout->nb_components >= 3;
    const long long paddedWidth
        = alignedUp(std::max(width, 0) + 32LL, 64LL << layout->log2_chroma_w);
    const long long paddedHeight
        = alignedUp(std::max(height, 0), 32LL << layout->log2_chroma_h) + 32;
    long long planeStep[4] = {};
    bool planeShifted[4] = {};
    for (int c = 0; c < layout->nb_components; ++c) {
        const AVComponentDescriptor &component = layout->comp[c];
        const int step = (layout->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? 1 : component.step;
        planeStep[component.plane] = std::max<long long>(planeStep[component.plane], step);
        planeShifted[component.plane] = yuv && (c == 1 || c == 2);
    }
    long long bytes = 0;
    for (int plane = 0; plane < 4; ++plane) {
        const bool shifted = planeShifted[plane];
        const long long rowBytes = alignedUp(
            shiftedUp(paddedWidth, shifted ? layout->log2_chroma_w : 0) * planeStep[plane], 64);
        bytes += rowBytes * shiftedUp(paddedHeight, shifted ? layout->log2_chroma_h : 0);
    }
    return bytes;
}

// What decides how much a stream's decoder holds for its frames.
struct FrameCost
{
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int references = -1; // not known yet
    int reordered = -1;
    bool firstFrameOnly = false; // a decoder that stops after its first frame
};

// Pictures a decoder holds at once: its references and reordered pictures (as the stream's
// first frame gave them, or the most the format allows where they are not known yet), the one
// it decodes and the one the reader converts. Frame threads are off (see openGuarded).
long long picturesHeld(const FrameCost &cost)
{
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(cost.codec);
    if (cost.firstFrameOnly || (descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY)))
        return 2;
    const int references = cost.references;
    const int reordered = cost.reordered;
    switch (cost.codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC: {
        const int mostReferences = 16;
        const int knownReferences = cost.codec == AV_CODEC_ID_H264 && references > 0
            ? std::min(references, mostReferences)
            : mostReferences;
        const int knownReordered = reordered >= 0 ? std::min(reordered, 16) : 16;
        return knownReferences + knownReordered + 3; // and one kept for concealment
    }
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_AV1:
        return 8 + 2;
    default:
        return 2 + 2; // a past and a future reference, as in MPEG-1, -2 and -4
    }
}

// Bytes of a frame on its way to the screen after decoding: the reader's BGR picture (rows
// padded), its copy that the window gets, the screen image and the label's pixmap of it.
long long shownFrameBytes(int width, int height)
{
    const long long columns = std::max(width, 0);
    return (alignedUp(3 * columns, 64) + 3 * columns + 4 * columns + 4 * columns)
        * std::max(height, 0);
}

long long workingSetBytes(const FrameCost &cost, int width, int height)
{
    const long long pictures = picturesHeld(cost);
    const long long picture = decodedPictureBytes(cost.format, width, height);
    const long long decoded = picture > LLONG_MAX / pictures ? LLONG_MAX : picture * pictures;
    const long long shown = shownFrameBytes(width, height);
    return decoded > LLONG_MAX - shown ? LLONG_MAX : decoded + shown;
}

// A frame refused since the last take: its size, what it needs and what there was.
struct Refusal
{
    int width = 0;
    int height = 0;
    long long needed = 0;
    long long available = -1;
};

// A frame a decoder refused is told by FFmpeg's log, the only place that names its size; what
// it needs is counted as for the decoder that refused it, against the memory there was when
// that decoder opened. All under the lock (64-bit atomics would need libatomic on ARMv5).
std::mutex refusalLock;
Refusal refused;
FrameCost playedCost; // as the played stream's first frame showed it
long long memoryAtLimit = -1;
long long bytesPerPixelAtLimit = 0;

void noteRefusal(const Refusal &refusal)
{
    const std::lock_guard<std::mutex> hold(refusalLock);
    if (!refused.width)
        refused = refusal;
}

extern "C" void noteRefusals(void *context, int level, const char *format, va_list arguments)
{
    if (format && std::strstr(format, "exceeds specified max pixel count")) {
        va_list copy;
        va_copy(copy, arguments);
        const unsigned width = va_arg(copy, unsigned);
        const unsigned height = va_arg(copy, unsigned);
        va_end(copy);
        Refusal refusal;
        refusal.width = int(std::min(width, 0x7fffffffu));
        refusal.height = int(std::min(height, 0x7fffffffu));
        {
            const std::lock_guard<std::mutex> hold(refusalLock);
            const long long pixels = area(refusal.width, refusal.height);
            refusal.needed = pixels > LLONG_MAX / std::max(bytesPerPixelAtLimit, 1LL)
                ? LLONG_MAX
                : pixels * bytesPerPixelAtLimit;
            refusal.available = memoryAtLimit;
        }
        noteRefusal(refusal);
        return; // the program's own line says why
    }
    {
        // What a decoder says after a refused frame (frames that need it cannot be decoded
        // either) adds nothing to the line that ends the clip.
        const std::lock_guard<std::mutex> hold(refusalLock);
        if (refused.width)
            return;
    }
    av_log_default_callback(context, level, format, arguments);
}

// The pixels a frame of `cost` may have here: the bound, or fewer where the process can take
// less. Counted for a square frame, with the most references the format allows; the size of
// the first frame, its shape and the stream's own references are checked before the open.
long long pixelsThatFit(const FrameCost &cost)
{
    const long long available = remainingMemoryBytes();
    const int side = 1024;
    const long long perPixel = std::max(workingSetBytes(cost, side, side) / (side * side), 1LL);
    {
        const std::lock_guard<std::mutex> hold(refusalLock);
        memoryAtLimit = available;
        bytesPerPixelAtLimit = perPixel;
    }
    const long long fit = available < 0 ? largestFrameArea : available / perPixel;
    return std::max(std::min(fit, largestFrameArea), 1LL);
}

bool videoDecoder(const AVCodecContext *context, const AVCodec *codec)
{
    if (!codec && context)
        codec = context->codec;
    return context && codec && codec->type == AVMEDIA_TYPE_VIDEO && av_codec_is_decoder(codec);
}

// Set while the size check decodes a stream's first frame, on its own thread.
thread_local bool decodingFirstFrameOnly = false;

using DecoderOpen = int (*)(AVCodecContext *, const AVCodec *, AVDictionary **);

// Every video decoder the process opens, the readers' and FFmpeg's stream probing alike, is
// held to what fits, so that no larger frame is ever allocated. Frame threads would decode
// frames ahead of the one shown, each with its own pictures, and a refusal there would end
// playback before the frames decoded ahead of it were shown: slices only. Under an
// address-space limit each thread reserves a stack and a malloc arena of it: one thread.
int openGuarded(DecoderOpen open, AVCodecContext *context, const AVCodec *codec,
                AVDictionary **options)
{
    if (!open)
        return AVERROR(ENOSYS);
    if (!videoDecoder(context, codec))
        return open(context, codec, options);
    FrameCost cost;
    cost.codec = codec ? codec->id : context->codec_id;
    cost.format = context->pix_fmt;
    {
        const std::lock_guard<std::mutex> hold(refusalLock);
        if (playedCost.codec == cost.codec)
            cost = playedCost;
    }
    cost.firstFrameOnly = decodingFirstFrameOnly;
    const long long limit = pixelsThatFit(cost);
    const auto hold = [&] {
        context->max_pixels = std::min<long long>(context->max_pixels, limit);
        context->thread_type &= ~FF_THREAD_FRAME;
        if (addressSpaceLimited())
            context->thread_count = 1;
    };
    hold();
    const int result = open(context, codec, options);
    // Options of the caller's are applied while it opens.
    hold();
    return result;
}

// The video stream the reader plays: OpenCV's FFmpeg reader takes the first, whatever its
// disposition; -1 if there is none.
int playedStream(const AVFormatContext *context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return int(i);
    }
    return -1;
}

// The played stream's frame as its header gives it, or as its first frame decodes.
struct FirstFrame
{
    cv::Size size;
    FrameCost cost;
};

// Decodes the first frame of `stream` with a guarded decoder of one thread, reading at most
// `packetBudget` of its packets; fills in its size, format and references.
void decodeFirstFrame(AVFormatContext *format, int stream, FirstFrame *first)
{
    const AVCodecParameters *parameters = format->streams[stream]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext *decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *picture = av_frame_alloc();
    if (decoder && packet && picture && avcodec_parameters_to_context(decoder, parameters) >= 0) {
        decoder->thread_count = 1;
        decodingFirstFrameOnly = true;
        const int opened = avcodec_open2(decoder, codec, nullptr);
        decodingFirstFrameOnly = false;
        if (opened == 0) {
            const int packetBudget = 256;
            bool decoded = false;
            for (int read = 0; read < packetBudget && !decoded; ++read) {
                const int got = av_read_frame(format, packet);
                if (got >= 0 && packet->stream_index != stream) {
                    av_packet_unref(packet);
                    continue;
                }
                // At the end, the decoder is drained of what it holds back.
                avcodec_send_packet(decoder, got >= 0 ? packet : nullptr);
                av_packet_unref(packet);
                decoded = avcodec_receive_frame(decoder, picture) == 0;
                if (got < 0)
                    break;
            }
            if (decoded) {
                first->size = cv::Size(picture->width, picture->height);
                first->cost.format = AVPixelFormat(picture->format);
                first->cost.references = decoder->refs;
                first->cost.reordered = decoder->has_b_frames;
            }
        }
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
}

// The played stream's first frame of `path`, as FFmpeg's header reader opens it with
// `options` and, if the header is within the bound, as its first frame decodes; empty where
// it does not open. Other streams (cover art, a second video) are not decoded: the reader
// never shows them.
FirstFrame playedFirstFrame(const std::string &path, const std::string &options)
{
    Options dictionary(options.c_str());
    const char *forced = dictionary.value("input_format");
    const AVInputFormat *input = forced ? av_find_input_format(forced) : nullptr;
    AVFormatContext *context = nullptr;
    // Quiet: the reader's own open that follows says the same of a file it cannot read.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    FirstFrame first;
    if (avformat_open_input(&context, path.c_str(), input, dictionary.handle()) == 0) {
        const int stream = playedStream(context);
        if (stream >= 0) {
            const AVCodecParameters *parameters = context->streams[stream]->codecpar;
            first.size = cv::Size(parameters->width, parameters->height);
            first.cost.codec = parameters->codec_id;
            first.cost.format = AVPixelFormat(parameters->format);
            for (unsigned i = 0; i < context->nb_streams; ++i)
                context->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
            if (frameTooLarge(first.size.width, first.size.height).empty())
                decodeFirstFrame(context, stream, &first);
        }
        avformat_close_input(&context);
    }
    av_log_set_level(logLevel);
    return first;
}

std::string frameDoesNotFit(const Refusal &refusal)
{
    const long long mib = 1024 * 1024;
    const long long needed = std::min(refusal.needed, LLONG_MAX - mib);
    std::ostringstream why;
    why << "a frame of " << refusal.width << " x " << refusal.height << " pixels needs "
        << (needed + mib - 1) / mib << " MiB, more than the "
        << std::max(refusal.available, 0LL) / mib << " MiB of memory available";
    return why.str();
}

std::string refusalText(const Refusal &refusal)
{
    const std::string tooLarge = frameTooLarge(refusal.width, refusal.height);
    return tooLarge.empty() ? frameDoesNotFit(refusal) : tooLarge;
}

// Why the played stream's first frame of `path` is not shown, empty if it may be; keeps the
// cost found for the decoders that follow.
std::string firstFrameRefusal(const std::string &path, const std::string &options)
{
    const FirstFrame first = playedFirstFrame(path, options);
    const std::string refusedInDecoding = takeRefusedFrame();
    if (!refusedInDecoding.empty())
        return refusedInDecoding;
    const std::string tooLarge = frameTooLarge(first.size.width, first.size.height);
    if (!tooLarge.empty())
        return tooLarge;
    Refusal refusal;
    refusal.width = first.size.width;
    refusal.height = first.size.height;
    refusal.needed = workingSetBytes(first.cost, first.size.width, first.size.height);
    refusal.available = remainingMemoryBytes();
    {
        const std::lock_guard<std::mutex> hold(refusalLock);
        playedCost = first.cost;
    }
    const bool fits = refusal.available < 0 || refusal.needed <= refusal.available;
    return first.size.empty() || fits ? std::string() : frameDoesNotFit(refusal);
}

// The size a JPEG's frame header gives; empty where `bytes` hold none before their first scan.
cv::Size jpegFrameSize(const unsigned char *bytes, size_t size)
{
    if (size < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return {};
    for (size_t at = 2; at + 4 <= size;) {
        if (bytes[at] != 0xff)
            return {};
        const unsigned marker = bytes[at + 1];
        if (marker == 0xff || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            at += marker == 0xff ? 1 : 2; // fill byte, or a marker without a segment
            continue;
        }
        const bool frameHeader = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4
            && marker != 0xc8 && marker != 0xcc;
        if (frameHeader) {
            if (at + 9 > size)
                return {};
            return cv::Size(bytes[at + 7] << 8 | bytes[at + 8], bytes[at + 5] << 8 | bytes[at + 6]);
        }
        if (marker == 0xda)
            return {};
        at += 2 + size_t(bytes[at + 2] << 8 | bytes[at + 3]);
    }
    return {};
}

// Whether OpenCV's own AVI reader may decode the frame in `buffer`: a JPEG no larger than the
// bound and than what the process can take, decoded to BGR by libjpeg (its whole coefficient
// buffer for a progressive one). Notes the refusal as a decoder's. Frames of the size last let
// through are not counted again, so that the memory figures are read once a clip.
bool readerMayDecode(const cv::_InputArray &buffer)
{
    static std::mutex lastLock;
    static cv::Size lastAllowed;
    const cv::Mat bytes = buffer.getMat();
    if (!bytes.isContinuous() || bytes.elemSize() != 1)
        return false;
    const cv::Size size = jpegFrameSize(bytes.data, bytes.total());
    if (size.empty())
        return false; // not a JPEG, or one without a size: skipped as a damaged frame
    {
        const std::lock_guard<std::mutex> hold(lastLock);
        if (size == lastAllowed)
            return true;
    }
    FrameCost cost;
    cost.codec = AV_CODEC_ID_MJPEG;
    cost.format = AV_PIX_FMT_YUVJ444P;
    Refusal refusal;
    refusal.width = size.width;
    refusal.height = size.height;
    refusal.needed = workingSetBytes(cost, size.width, size.height);
    refusal.available = remainingMemoryBytes();
    const bool fits = refusal.available < 0 || refusal.needed <= refusal.available;
    if (!frameTooLarge(size.width, size.height).empty() || !fits) {
        noteRefusal(refusal);
        return false;
    }
    const std::lock_guard<std::mutex> hold(lastLock);
    lastAllowed = size;
    return true;
}

} // namespace

#ifdef CLIPVIEW_WRAPPED_DECODER_OPEN
extern "C" {
// Linked in with FFmpeg and OpenCV (--wrap): every call to avcodec_open2 in the program, and
// OpenCV's AVI reader's call of imdecode, come here.
int __real_avcodec_open2(AVCodecContext *, const AVCodec *, AVDictionary **);
int __wrap_avcodec_open2(AVCodecContext *context, const AVCodec *codec, AVDictionary **options)
{
    return openGuarded(__real_avcodec_open2, context, codec, options);
}
cv::Mat __real__ZN2cv8imdecodeERKNS_11_InputArrayEi(const cv::_InputArray &, int);
cv::Mat __wrap__ZN2cv8imdecodeERKNS_11_InputArrayEi(const cv::_InputArray &buffer, int flags)
{
    if (!readerMayDecode(buffer))
        return cv::Mat();
    return __real__ZN2cv8imdecodeERKNS_11_InputArrayEi(buffer, flags);
}
}
#else
// Defined in the program, these stand in for libavcodec's and OpenCV's own in the libraries
// that call them (the OpenCV readers, FFmpeg's stream probing), and call on to them.
extern "C" int avcodec_open2(AVCodecContext *context, const AVCodec *codec, AVDictionary **options)
{
    static const auto next = reinterpret_cast<DecoderOpen>(::dlsym(RTLD_NEXT, "avcodec_open2"));
    return openGuarded(next, context, codec, options);
}

// OpenCV's own AVI reader decodes each frame with imdecode, whose size limits are read once
// from the environment when OpenCV loads, before the program runs.
cv::Mat cv::imdecode(cv::InputArray buffer, int flags)
{
    using Decode = cv::Mat (*)(cv::InputArray, int);
    static const auto next
        = reinterpret_cast<Decode>(::dlsym(RTLD_NEXT, "_ZN2cv8imdecodeERKNS_11_InputArrayEi"));
    if (!next || !readerMayDecode(buffer))
        return cv::Mat();
    return next(buffer, flags);
}
#endif

std::string frameTooLarge(int width, int height)
{
    if (area(width, height) <= largestFrameArea)
        return {};
    std::ostringstream why;
    why << "a frame of " << width << " x " << height << " pixels is larger than the "
        << largestFrameSide << " x " << largestFrameSide << " this program shows";
    return why.str();
}

std::string takeRefusedFrame()
{
    Refusal refusal;
    {
        const std::lock_guard<std::mutex> hold(refusalLock);
        std::swap(refusal, refused);
    }
    return refusal.width ? refusalText(refusal) : std::string();
}

std::string restrictedCaptureOptions(const char *userOptions)
{
    Options theirs(userOptions ? userOptions : "");
    if (!userOptions)
        theirs.set(defaultKey, defaultValue);
    const std::pair<const char *, const char *> whitelists[]
        = {{"protocol_whitelist", allowedProtocols}, {"format_whitelist", allowedFormats}};
    Options merged;
    for (const auto &[key, ours] : whitelists) {
        const char *wanted = theirs.value(key);
        merged.set(key, wanted ? narrowed(ours, wanted).c_str() : ours);
    }
    merged.set("enable_drefs", "0");
    // Ours first; theirs only where the reader would not take them for one of ours.
    for (const AVDictionaryEntry *entry : theirs.all()) {
        if (!merged.value(entry->key))
            merged.set(entry->key, entry->value);
    }
    const std::string joined = merged.text();
    const bool whole = merged.value("protocol_whitelist") && merged.value("format_whitelist")
        && merged.value("enable_drefs");
    if (joined.empty() || !whole) {
        // Out of memory on the way: ours alone, rather than a reader without whitelists.
        return std::string("protocol_whitelist;") + allowedProtocols + "|format_whitelist;"
            + allowedFormats + "|enable_drefs;0";
    }
    return joined;
}

void openLocalClip(cv::VideoCapture &capture, const std::string &path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    const std::string options = restrictedCaptureOptions(std::getenv(optionsVariable));
    const char *current = std::getenv(optionsVariable);
    // Read by the FFmpeg reader when it opens; written only when it changes.
    if (!current || options != current)
        ::setenv(optionsVariable, options.c_str(), 1);
    av_log_set_callback(noteRefusals);
    {
        const std::lock_guard<std::mutex> hold(refusalLock);
        playedCost = FrameCost();
    }
    takeRefusedFrame(); // an earlier clip's is none of this one's
    // The reader decodes a first frame while it opens, so an absurd size is refused before.
    const std::string refusedFirst = firstFrameRefusal(path, options);
    if (!refusedFirst.empty()) {
        std::cerr << path << ": not opened: " << refusedFirst << std::endl;
        return;
    }
    // FFmpeg first; then OpenCV's own AVI reader, which plays MJPEG files FFmpeg refuses and
    // reads nothing but the file. Other readers (GStreamer) would follow playlists.
    std::string failure;
    for (const int reader : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG}) {
        try {
            if (capture.open(path, reader))
                break;
        } catch (const std::exception &error) {
            failure = error.what(); // memory running out, say: said, not kept silent
        }
        capture.release();
    }
    // The reader's open probes every stream, cover art included; only a refusal that kept the
    // played one from opening counts.
    const std::string refusedInOpen = takeRefusedFrame();
    if (!refusedInOpen.empty())
        failure = refusedInOpen;
    if (!capture.isOpened() && !failure.empty()) {
        std::replace(failure.begin(), failure.end(), '\n', ' ');
        std::cerr << path << ": not opened: " << failure << std::endl;
    }
    // The reader puts in its own log callback the first time it opens.
    av_log_set_callback(noteRefusals);
}
