/*
 * Builds frames with predictable pixels and turns them into video files through the ffmpeg
 * command. writeClip hands its frames to writeEncodedClip, which pipes them raw into ffmpeg;
 * writePatternClip has ffmpeg draw the picture itself. padAviClip works in place on an AVI that
 * already exists. Each of these reports failure by returning false.
 */
#include "testclip.h"

#include <QFile>

#include <csignal>
#include <cstdio>

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QString shellQuoted(const QString &text)
{
    QString quoted = text;
    return "'" + quoted.replace("'", "'\\''") + "'";
}

} // namespace

cv::Mat solidFrame(int width, int height, const cv::Scalar &bgr)
{
    return cv::Mat(height, width, CV_8UC3, bgr);
}

cv::Mat coordinateFrame(int width, int height, int seed)
{
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With seed 1, x = 300 and y = 520 give B = 44, G = 8 and R = 16 + 2 + 1 = 19.
            // Positions stay unique only while y is below 4096 and red, seed included, fits in a
            // byte.
            frame.at<cv::Vec3b>(y, x)
                = cv::Vec3b(static_cast<uchar>(x % 256), static_cast<uchar>(y % 256),
                            static_cast<uchar>(16 * (x / 256) + y / 256 + seed));
        }
    }
    return frame;
}

// Needs the seed the frame was made with and exact colours. Red 19 with seed 1 leaves 18, so x =
// 44 + 256 * 1 = 300 and y = 8 + 256 * 2 = 520.
cv::Point coordinateOf(int red, int green, int blue, int seed)
{
    const int high = red - seed;
    return cv::Point(blue + 256 * (high / 16), green + 256 * (high % 16));
}

cv::Mat splitFrame(int width, int height)
{
    cv::Mat frame = solidFrame(width, height, cv::Scalar(255, 0, 0));
    // colRange shares the frame's pixels, so this paints the frame itself. An odd width gives blue
    // the extra column.
    frame.colRange(0, width / 2).setTo(cv::Scalar(0, 0, 255));
    return frame;
}

bool writeClip(const QString &path, const std::vector<cv::Mat> &frames, double fps)
{
    return writeEncodedClip(path, frames, "-c:v ffv1 -pix_fmt bgr0", fps);
}

bool writeEncodedClip(const QString &path, const std::vector<cv::Mat> &frames,
                      const QString &encoder, double fps)
{
    if (frames.empty())
        return false;
    // The ffmpeg command takes any frame size; OpenCV's writer rounds odd ones down. popen, as
    // QProcess's clone flags are refused under qemu's user-mode emulation.
    const cv::Size size = frames.front().size();
    // Raw video carries no frame boundaries: ffmpeg cuts the stream by this size alone.
    const QString command
        = QString("ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s %1x%2 -r %3 -i - "
                  "%4 %5")
              .arg(size.width)
              .arg(size.height)
              .arg(fps)
              .arg(encoder, shellQuoted(path));
    std::signal(SIGPIPE, SIG_IGN); // an ffmpeg that fails early must not end the test
    FILE *ffmpeg = popen(command.toLocal8Bit().constData(), "w");
    if (!ffmpeg)
        return false;
    bool written = true;
    for (const cv::Mat &frame : frames) {
        // A frame with gaps between its rows is cloned into one block, since the write below takes
        // the pixels in a single run.
        const cv::Mat packed = frame.isContinuous() ? frame : frame.clone();
        const size_t bytes = packed.total() * packed.elemSize();
        written = written && fwrite(packed.data, 1, bytes, ffmpeg) == bytes;
    }
    // pclose comes first so that ffmpeg is waited for even after a short write.
    return pclose(ffmpeg) == 0 && written;
}

bool writePatternClip(const QString &path, int width, int height, int frames, const QString &codec)
{
    const QString command = QString("ffmpeg -v error -y -f lavfi -i testsrc2=size=%1x%2:rate=25 "
                                    "-frames:v %3 -c:v %4 %5")
                                .arg(width)
                                .arg(height)
                                .arg(frames)
                                .arg(codec, shellQuoted(path));
    FILE *ffmpeg = popen(command.toLocal8Bit().constData(), "r");
    return ffmpeg && pclose(ffmpeg) == 0;
}

std::vector<cv::Mat> distinctFrames(int count, int width, int height)
{
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(coordinateFrame(width, height, i));
    return frames;
}

bool padAviClip(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray header = file.read(12);
    const qint64 chunkAt = file.size();
    // The new chunk's own 8-byte header is not part of its length: growing 1000 bytes to 5000
    // gives 3992 here and 4992 in the RIFF header.
    const qint64 chunkBytes = size - chunkAt - 8;
    // RIFF sizes are 32-bit and little-endian; a RIFF list holds whole chunks of even size.
    if (header.size() != 12 || !header.startsWith("RIFF") || header.mid(8) != "AVI "
        || chunkAt % 2 != 0 || chunkBytes < 0 || chunkBytes % 2 != 0
        || size - 8 > qint64(0xffffffffu))
        return false;
    const auto littleEndian = [](quint32 value) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char(value >> (8 * i));
        return bytes;
    };
    // The steps stop at the first failure, which can leave the file partly changed. The resize
    // comes last and supplies the chunk's bytes.
    return file.seek(4) && file.write(littleEndian(quint32(size - 8))) == 4 && file.seek(chunkAt)
        && file.write("JUNK" + littleEndian(quint32(chunkBytes))) == 8 && file.resize(size);
}
