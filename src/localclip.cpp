#include "localclip.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace {

using Option = std::pair<std::string, std::string>;

const char *const optionsVariable = "OPENCV_FFMPEG_CAPTURE_OPTIONS";
// Containers and elementary streams that hold their own frames. Playlists (hls, dash), scripts
// (concat) and image sequences (image2) are left out: they open further files or addresses.
const char *const allowedFormats = "avi,matroska,webm,mov,mp4,mpegts,mpeg,flv,asf,nut,ogg,h264,"
                                   "hevc,mjpeg,m4v,mpegvideo,ivf,yuv4mpegpipe,gif,jpeg_pipe,"
                                   "png_pipe";
const char *const allowedProtocols = "file";
// What OpenCV would set itself when the variable is unset, for the demuxers that read it.
const Option libraryDefault {"max_delay", "500000"};
const char *const whitespace = " \n\t\r";

bool sameKey(const std::string &a, const std::string &b)
{
    // FFmpeg's dictionary matches keys regardless of case.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// One token as FFmpeg's av_get_token reads it: leading and trailing blanks dropped, '\' escapes
// a character, '...' quotes a stretch, and any character of `terminators` ends it.
std::string readToken(const char *&text, const char *terminators)
{
    text += std::strspn(text, whitespace);
    std::string token;
    size_t kept = 0; // escaped and quoted characters are never trimmed
    while (*text && !std::strchr(terminators, *text)) {
        const char c = *text++;
        if (c == '\\' && *text) {
            token += *text++;
            kept = token.size();
        } else if (c == '\'') {
            while (*text && *text != '\'')
                token += *text++;
            if (*text) {
                ++text;
                kept = token.size();
            }
        } else {
            token += c;
        }
    }
    const size_t last = token.find_last_not_of(whitespace);
    token.resize(std::max(kept, last == std::string::npos ? 0 : last + 1));
    return token;
}

// The pairs FFmpeg's av_dict_parse_string takes from `text`; like it, stops at a malformed one.
std::vector<Option> parseOptions(const char *text)
{
    std::vector<Option> options;
    while (*text) {
        std::string key = readToken(text, ";");
        if (key.empty() || *text != ';')
            break;
        ++text;
        std::string value = readToken(text, "|");
        if (value.empty())
            break;
        options.emplace_back(std::move(key), std::move(value));
        if (*text)
            ++text;
    }
    return options;
}

std::string escaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (std::strchr("\\';|", c) || std::strchr(whitespace, c))
            out += '\\';
        out += c;
    }
    return out;
}

std::vector<std::string> listItems(const std::string &list)
{
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        if (end > start)
            items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// The items of `ours` that `theirs` also names; "none", which names nothing, if there are none.
std::string narrowed(const std::string &ours, const std::string &theirs)
{
    const std::vector<std::string> wanted = listItems(theirs);
    std::string common;
    for (const std::string &item : listItems(ours)) {
        if (std::find(wanted.begin(), wanted.end(), item) != wanted.end())
            common += (common.empty() ? "" : ",") + item;
    }
    return common.empty() ? "none" : common;
}

} // namespace

std::string restrictedCaptureOptions(const char *userOptions)
{
    std::vector<Option> ours {{"protocol_whitelist", allowedProtocols},
                              {"format_whitelist", allowedFormats},
                              {"enable_drefs", "0"}};
    const std::vector<Option> theirs
        = userOptions ? parseOptions(userOptions) : std::vector<Option> {libraryDefault};
    std::vector<Option> kept;
    for (const Option &option : theirs) {
        auto own = std::find_if(ours.begin(), ours.end(),
                                [&](const Option &o) { return sameKey(o.first, option.first); });
        if (own == ours.end())
            kept.push_back(option);
        else if (own->first != "enable_drefs")
            own->second = narrowed(own->second, option.second);
    }
    // Ours first and theirs escaped, so that nothing of theirs can end or override ours.
    std::string joined;
    for (const Option &option : ours)
        joined += (joined.empty() ? "" : "|") + option.first + ";" + option.second;
    for (const Option &option : kept)
        joined += "|" + escaped(option.first) + ";" + escaped(option.second);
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
