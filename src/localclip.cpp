#include "localclip.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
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

// The largest frame that a video stream of `path` declares, from the header alone, as the
// FFmpeg reader opens it with `options` but before it decodes anything; empty where the
// header does not open.
cv::Size largestDeclaredFrame(const std::string &path, const std::string &options)
{
    Options dictionary(options.c_str());
    const char *forced = dictionary.value("input_format");
    const AVInputFormat *format = forced ? av_find_input_format(forced) : nullptr;
    AVFormatContext *context = nullptr;
    // Quiet: the reader's own open that follows says the same of a file it cannot read.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    const int opened = avformat_open_input(&context, path.c_str(), format, dictionary.handle());
    av_log_set_level(logLevel);
    if (opened != 0)
        return {};
    cv::Size largest;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters *stream = context->streams[i]->codecpar;
        if (stream->codec_type == AVMEDIA_TYPE_VIDEO
            && area(stream->width, stream->height) > area(largest.width, largest.height))
            largest = cv::Size(stream->width, stream->height);
    }
    avformat_close_input(&context);
    return largest;
}

} // namespace

std::string frameTooLarge(int width, int height)
{
    if (area(width, height) <= largestFrameArea)
        return {};
    std::ostringstream why;
    why << "a frame of " << width << " x " << height << " pixels is larger than the "
        << largestFrameSide << " x " << largestFrameSide << " this program shows";
    return why.str();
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
    // The reader decodes a first frame while it opens, so an absurd size is refused before.
    const cv::Size declared = largestDeclaredFrame(path, options);
    const std::string tooLarge = frameTooLarge(declared.width, declared.height);
    if (!tooLarge.empty()) {
        std::cerr << path << ": not opened: " << tooLarge << std::endl;
        return;
    }
    // FFmpeg first; then OpenCV's own AVI reader, which plays MJPEG files FFmpeg refuses and
    // reads nothing but the file. Other readers (GStreamer) would follow playlists.
    for (const int reader : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG}) {
        try {
            if (capture.open(path, reader))
                return;
        } catch (const std::exception &) { }
        capture.release();
    }
}
