#ifndef CLIPSET_H
#define CLIPSET_H

#include <QString>

#include <vector>

// One of the clips the benchmarks play, each in a folder of its own as test.AVI.
struct BenchClip
{
    QString encoder; // as ffmpeg names it
    int width = 0;
    int height = 0;
    QString folder;
    QString pixelFormat = QString(); // ffmpeg's; empty: 4:2:0 (yuvj420p for MJPEG, yuv420p)

    QString codec() const; // as people name it
    QString name() const;
};

// MJPEG, MPEG-4 and, where ffmpeg has libx264, H.264, at 320x240, 640x480 and 1280x720, and
// 640x480 MJPEG in 4:2:2 as cameras record it, in folders under `root`.
std::vector<BenchClip> benchClips(const QString &root);

// Makes the clip's test.AVI of ffmpeg's moving test pattern; false with a message on failure.
bool makeClip(const BenchClip &clip, int frames);

#endif // CLIPSET_H
