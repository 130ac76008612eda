/*
 * Gets a clip's frame count from OpenCV's FFmpeg reader and turns such a count into the trace line
 * at its middle.
 */
#include "midclip.h"

#include <opencv2/videoio.hpp>

#include <cmath>

int clipFrameCount(const QString &path)
{
    cv::VideoCapture capture(path.toStdString(), cv::CAP_FFMPEG);
    if (!capture.isOpened())
        return 0;
    const double frames = capture.get(cv::CAP_PROP_FRAME_COUNT);
    return std::isfinite(frames) && frames > 0 ? int(frames) : 0;
}

int middleTraceLine(int frames)
{
    return frames > 0 ? frames / 2 + 1 : 1;
}
