#include "localclip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <algorithm>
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

// Bytes that each pixel of a frame takes on its way to the screen: the decoded picture (up to
// four), the reader's BGR copy, the frame it hands over and the screen image.
const long long workingBytesPerPixel = 4 + 3 + 3 + 4;

// Memory that new pages can have, reclaimable caches included; -1 where the system does not say.
long long availableBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    for (std::string field; meminfo >> field;) {
        long long kib = 0;
        if (field == "MemAvailable:" && meminfo >> kib)
            return kib * 1024;
    }
    struct sysinfo info
    {
    };
    if (::sysinfo(&info) == 0)
        return ((long long)info.freeram + info.bufferram) * info.mem_unit;
    return -1;
}

// A frame a decoder refused is told by FFmpeg's log, the only place that names its size; the
// memory available is the one when a decoder last opened. All under the lock (64-bit atomics
// would need libatomic on ARMv5).
std::mutex refusalLock;
int refusedWidth = 0;
int refusedHeight = 0;
long long memoryAtLimit = -1;

extern "C" void noteRefusals(void *context, int level, const char *format, va_list arguments)
{
    if (format && std::strstr(format, "exceeds specified max pixel count")) {
        va_list copy;
        va_copy(copy, arguments);
        const unsigned width = va_arg(copy, unsigned);
        const unsigned height = va_arg(copy, unsigned);
        va_end(copy);
        const std::lock_guard<std::mutex> hold(refusalLock);
        if (!refusedWidth) {
            refusedWidth = int(std::min(width, 0x7fffffffu));
            refusedHeight = int(std::min(height, 0x7fffffffu));
        }
        return; // the program's own line says why
    }
    {
        // What a decoder says after a refused frame (frames that need it cannot be decoded
        // either) adds nothing to the line that ends the clip.
        const std::lock_guard<std::mutex> hold(refusalLock);
        if (refusedWidth)
            return;
    }
    av_log_default_callback(context, level, format, arguments);
}

// The pixels a frame may have here: the bound, or fewer where the machine holds less.
long long pixelsThatFit()
{
    const long long available = availableBytes();
    {
        const std::lock_guard<std::mutex> hold(refusalLock);
        memoryAtLimit = available;
    }
    const long long fit = available < 0 ? largestFrameArea : available / workingBytesPerPixel;
    return std::max(std::min(fit, largestFrameArea), 1LL);
}

bool videoDecoder(const AVCodecContext *context, const AVCodec *codec)
{
    if (!codec && context)
        codec = context->codec;
    return context && codec && codec->type == AVMEDIA_TYPE_VIDEO && av_codec_is_decoder(codec);
}

using DecoderOpen = int (*)(AVCodecContext *, const AVCodec *, AVDictionary **);

// Every video decoder the process opens, the readers' and FFmpeg's stream probing alike, is
// held to what fits, so that no larger frame is ever allocated.
int openGuarded(DecoderOpen open, AVCodecContext *context, const AVCodec *codec,
                AVDictionary **options)
{
    if (!open)
        return AVERROR(ENOSYS);
    if (!videoDecoder(context, codec))
        return open(context, codec, options);
    const long long limit = pixelsThatFit();
    context->max_pixels = std::min<long long>(context->max_pixels, limit);
    const int result = open(context, codec, options);
    // Options of the caller's are applied while it opens.
    context->max_pixels = std::min<long long>(context->max_pixels, limit);
    return result;
}

cv::Size largestVideoFrame(const AVFormatContext *context)
{
    cv::Size largest;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters *stream = context->streams[i]->codecpar;
        if (stream->codec_type == AVMEDIA_TYPE_VIDEO
            && area(stream->width, stream->height) > area(largest.width, largest.height))
            largest = cv::Size(stream->width, stream->height);
    }
    return largest;
}

// The largest frame of a video stream of `path`, as FFmpeg's header reader opens it with
// `options` and, if the header is within the bound, as its stream probing decodes the first
// frames, as the reader's own open will; empty where it does not open. The probing's decoders
// are held to the bound like all others.
cv::Size largestFrame(const std::string &path, const std::string &options)
{
    Options dictionary(options.c_str());
    const char *forced = dictionary.value("input_format");
    const AVInputFormat *format = forced ? av_find_input_format(forced) : nullptr;
    AVFormatContext *context = nullptr;
    // Quiet: the reader's own open that follows says the same of a file it cannot read.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    cv::Size largest;
    if (avformat_open_input(&context, path.c_str(), format, dictionary.handle()) == 0) {
        largest = largestVideoFrame(context);
        if (frameTooLarge(largest.width, largest.height).empty()
            && avformat_find_stream_info(context, nullptr) >= 0) {
            const cv::Size probed = largestVideoFrame(context);
            if (area(probed.width, probed.height) > area(largest.width, largest.height))
                largest = probed;
        }
        avformat_close_input(&context);
    }
    av_log_set_level(logLevel);
    return largest;
}

std::string frameDoesNotFit(int width, int height)
{
    long long available = 0;
    {
        const std::lock_guard<std::mutex> hold(refusalLock);
        available = std::max(memoryAtLimit, 0LL);
    }
    const long long mib = 1024 * 1024;
    std::ostringstream why;
    why << "a frame of " << width << " x " << height << " pixels needs "
        << (area(width, height) * workingBytesPerPixel + mib - 1) / mib << " MiB, more than the "
        << available / mib << " MiB of memory available";
    return why.str();
}

} // namespace

extern "C" {
#ifdef CLIPVIEW_WRAPPED_DECODER_OPEN
// Linked in with FFmpeg (--wrap): every call to avcodec_open2 in the program comes here.
int __real_avcodec_open2(AVCodecContext *, const AVCodec *, AVDictionary **);
int __wrap_avcodec_open2(AVCodecContext *context, const AVCodec *codec, AVDictionary **options)
{
    return openGuarded(__real_avcodec_open2, context, codec, options);
}
#else
// Defined in the program, this stands in for libavcodec's own in the libraries that call it
// (the OpenCV reader, FFmpeg's stream probing), and calls on to it.
int avcodec_open2(AVCodecContext *context, const AVCodec *codec, AVDictionary **options)
{
    static const auto next = reinterpret_cast<DecoderOpen>(::dlsym(RTLD_NEXT, "avcodec_open2"));
    return openGuarded(next, context, codec, options);
}
#endif
}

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
    int width = 0;
    int height = 0;
    {
        const std::lock_guard<std::mutex> hold(refusalLock);
        std::swap(width, refusedWidth);
        std::swap(height, refusedHeight);
    }
    if (!width)
        return {};
    const std::string tooLarge = frameTooLarge(width, height);
    return tooLarge.empty() ? frameDoesNotFit(width, height) : tooLarge;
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
    takeRefusedFrame(); // an earlier clip's is none of this one's
    // The reader decodes a first frame while it opens, so an absurd size is refused before.
    const cv::Size largest = largestFrame(path, options);
    std::string refused = takeRefusedFrame();
    if (refused.empty())
        refused = frameTooLarge(largest.width, largest.height);
    if (refused.empty() && area(largest.width, largest.height) > pixelsThatFit())
        refused = frameDoesNotFit(largest.width, largest.height);
    if (!refused.empty()) {
        std::cerr << path << ": not opened: " << refused << std::endl;
        return;
    }
    // FFmpeg first; then OpenCV's own AVI reader, which plays MJPEG files FFmpeg refuses and
    // reads nothing but the file. Other readers (GStreamer) would follow playlists.
    for (const int reader : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG}) {
        try {
            if (capture.open(path, reader))
                break;
        } catch (const std::exception &) { }
        capture.release();
    }
    // The reader puts in its own log callback the first time it opens.
    av_log_set_callback(noteRefusals);
}
