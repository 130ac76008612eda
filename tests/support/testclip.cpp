#include "testclip.h"

#include <QProcess>

cv::Mat solidFrame(int width, int height, const cv::Scalar &bgr)
{
    return cv::Mat(height, width, CV_8UC3, bgr);
}

cv::Mat coordinateFrame(int width, int height, int seed)
{
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            frame.at<cv::Vec3b>(y, x)
                = cv::Vec3b(static_cast<uchar>(x % 256), static_cast<uchar>(y % 256),
                            static_cast<uchar>(16 * (x / 256) + y / 256 + seed));
        }
    }
    return frame;
}

cv::Point coordinateOf(int red, int green, int blue, int seed)
{
    const int high = red - seed;
    return cv::Point(blue + 256 * (high / 16), green + 256 * (high % 16));
}

cv::Mat splitFrame(int width, int height)
{
    cv::Mat frame = solidFrame(width, height, cv::Scalar(255, 0, 0));
    frame.colRange(0, width / 2).setTo(cv::Scalar(0, 0, 255));
    return frame;
}

bool writeClip(const QString &path, const std::vector<cv::Mat> &frames, double fps)
{
    if (frames.empty())
        return false;
    // The ffmpeg command takes any frame size; OpenCV's writer rounds odd ones down.
    const cv::Size size = frames.front().size();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                  QString("%1x%2").arg(size.width).arg(size.height), "-r", QString::number(fps),
                  "-i", "-", "-c:v", "ffv1", "-pix_fmt", "bgr0", path});
    if (!ffmpeg.waitForStarted())
        return false;
    for (const cv::Mat &frame : frames) {
        const cv::Mat packed = frame.isContinuous() ? frame : frame.clone();
        ffmpeg.write(reinterpret_cast<const char *>(packed.data), qint64(packed.total() * 3));
        ffmpeg.waitForBytesWritten(-1);
    }
    ffmpeg.closeWriteChannel();
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

std::vector<cv::Mat> distinctFrames(int count, int width, int height)
{
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(coordinateFrame(width, height, i));
    return frames;
}
