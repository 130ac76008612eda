/*
 * Describes the clips the benchmarks play and has ffmpeg make them. benchClips asks ffmpeg which
 * encoders it has and lists the clips to suit, without creating anything on disk. makeClip then
 * turns one such description into a test.AVI in its folder. The names shown in reports are worked
 * out from the same description, so they need no file either.
 */
#include "clipset.h"

#include <QDir>

#include <cstdio>

namespace {

// Gives empty text if the command cannot be started, which benchClips takes as an ffmpeg without
// libx264.
QString commandOutput(const QString &command)
{
    QString output;
    FILE *pipe = popen(command.toLocal8Bit().constData(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output += QString::fromLocal8Bit(buffer, int(read));
    pclose(pipe);
    return output;
}

} // namespace

// Whatever is neither libx264 nor mpeg4 is called MJPEG, so a new encoder needs a case here.
QString BenchClip::codec() const
{
    if (encoder == "libx264")
        return "H.264";
    return encoder == "mpeg4" ? "MPEG-4" : "MJPEG";
}

// The sampling tells the two 640x480 MJPEG clips apart: "MJPEG 640x480" and "MJPEG 4:2:2 640x480".
QString BenchClip::name() const
{
    const QString sampling = pixelFormat.contains("422") ? " 4:2:2" : "";
    return QString("%1%2 %3x%4").arg(codec(), sampling).arg(width).arg(height);
}

std::vector<BenchClip> benchClips(const QString &root)
{
    QStringList encoders {"mjpeg", "mpeg4"};
    // The spaces make it match the whole name, not libx264rgb.
    if (commandOutput("ffmpeg -hide_banner -encoders 2>/dev/null").contains(" libx264 "))
        encoders << "libx264";
    std::vector<BenchClip> clips;
    for (const QString &encoder : encoders) {
        for (const auto &[width, height] : {std::pair(320, 240), {640, 480}, {1280, 720}}) {
            const QString folder = QString("%1/%2-%3x%4").arg(root, encoder).arg(width).arg(height);
            clips.push_back({encoder, width, height, folder});
        }
    }
    // Its own folder name keeps it from overwriting the 4:2:0 clip of the same size.
    clips.push_back({"mjpeg", 640, 480, root + "/mjpeg422-640x480", "yuvj422p"});
    return clips;
}

bool makeClip(const BenchClip &clip, int frames)
{
    if (!QDir().mkpath(clip.folder)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(clip.folder));
        return false;
    }
    // The settings the figures in the README were measured with.
    QString quality = clip.encoder == "libx264" ? "" : "-q:v 3";
    QString pixelFormat = clip.pixelFormat;
    if (pixelFormat.isEmpty())
        pixelFormat = clip.encoder == "mjpeg" ? "yuvj420p" : "yuv420p";
    // With -y an existing clip is replaced without a question, and the empty input keeps ffmpeg
    // from reading the terminal.
    const QString command
        = QString("ffmpeg -v error -y -f lavfi -i testsrc2=size=%1x%2:rate=25 -frames:v %3 "
                  "-c:v %4 %5 -pix_fmt %6 '%7/test.AVI' </dev/null")
              .arg(clip.width)
              .arg(clip.height)
              .arg(frames)
              .arg(clip.encoder, quality, pixelFormat, clip.folder);
    FILE *ffmpeg = popen(command.toLocal8Bit().constData(), "r");
    // pclose waits for ffmpeg to finish, so the clip is complete when this returns true.
    if (!ffmpeg || pclose(ffmpeg) != 0) {
        std::fprintf(stderr, "cannot make the %s clip: %s\n", qPrintable(clip.name()),
                     qPrintable(command));
        return false;
    }
    return true;
}
