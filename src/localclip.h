#ifndef LOCALCLIP_H
#define LOCALCLIP_H

#include <opencv2/videoio.hpp>

#include <string>

// The largest frame the program shows, 4096 x 4096 pixels: more than any real clip (4K
// included), and a bounded amount of memory on a board.
constexpr int largestFrameSide = 4096;
constexpr long long largestFrameArea = (long long)largestFrameSide * largestFrameSide;

// Why a frame of `width` x `height` pixels is not shown; empty if it may be.
std::string frameTooLarge(int width, int height);

// Why a decoder refused a frame since the last call (larger than the bound, or than the memory
// available holds; no decoder in the program allocates one), empty if none did. Takes it.
std::string takeRefusedFrame();

// The reader options for OPENCV_FFMPEG_CAPTURE_OPTIONS ("key;value|key;value"): the user's own
// (`userOptions`, may be null), with the protocols narrowed to local files and the formats to
// those that name no other file or address. A user's whitelist can only narrow these.
std::string restrictedCaptureOptions(const char *userOptions);

// Opens `path` for `capture` only if it is a regular file (a pipe, socket or device could block
// or never end) whose header and first frames are no larger than the bound above and than what
// the memory available holds, with the restricted options and only with readers that follow no
// references. A file that does not open leaves `capture` closed; one refused for its size says
// so on standard error.
void openLocalClip(cv::VideoCapture &capture, const std::string &path);

#endif // LOCALCLIP_H
