#ifndef LOCALCLIP_H
#define LOCALCLIP_H

#include <opencv2/videoio.hpp>

#include <string>

// The reader options for OPENCV_FFMPEG_CAPTURE_OPTIONS ("key;value|key;value"): the user's own
// (`userOptions`, may be null), with the protocols narrowed to local files and the formats to
// those that name no other file or address. A user's whitelist can only narrow these.
std::string restrictedCaptureOptions(const char *userOptions);

// Opens `path` for `capture` only if it is a regular file (a pipe, socket or device could block
// or never end), with the restricted options and only with readers that follow no references.
// A file that does not open leaves `capture` closed.
void openLocalClip(cv::VideoCapture &capture, const std::string &path);

#endif // LOCALCLIP_H
