#ifndef TESTCLIP_H
#define TESTCLIP_H

#include <QString>
#include <QtGlobal>

#include <opencv2/core.hpp>

#include <vector>

// A frame of one colour, given as B,G,R like the capture's.
cv::Mat solidFrame(int width, int height, const cv::Scalar &bgr);
// A frame whose every pixel tells where it is: B = x mod 256, G = y mod 256,
// R = 16 * (x / 256) + y / 256, plus `seed` so that frames of one clip differ.
cv::Mat coordinateFrame(int width, int height, int seed = 0);
// Reads back the position that coordinateFrame wrote into a pixel given as R,G,B.
cv::Point coordinateOf(int red, int green, int blue, int seed = 0);
// A frame whose left half is red and right half blue.
cv::Mat splitFrame(int width, int height);

// Writes the B,G,R frames, all of one size, into a lossless FFV1 AVI at `path` with the ffmpeg
// command, so that what is read back is exactly what was written.
bool writeClip(const QString &path, const std::vector<cv::Mat> &frames, double fps = 25);
// The same frames encoded with ffmpeg's `encoder` options (e.g. "-c:v mpeg4 -q:v 2"), lossy
// or not, as real clips are.
bool writeEncodedClip(const QString &path, const std::vector<cv::Mat> &frames,
                      const QString &encoder, double fps = 25);
// A clip of ffmpeg's moving test pattern, in any codec that ffmpeg can encode.
bool writePatternClip(const QString &path, int width, int height, int frames,
                      const QString &codec = "mjpeg");
// Grows the AVI at `path` to `size` bytes with a JUNK chunk at the end of its RIFF list, which
// readers skip in one seek; the chunk's bytes are a hole in the file, so they take no disk.
bool padAviClip(const QString &path, qint64 size);
// `count` frames of the given size, each distinct from the others.
std::vector<cv::Mat> distinctFrames(int count, int width, int height);

#endif // TESTCLIP_H
