// Per-frame cost of the playback tick on real clips, next to decoding alone and to one
// BGR to BGRA conversion (the least any display path to a 32-bit screen must do).
// Usage: tickbench [REPETITIONS [OPENCV_THREADS]]   (defaults: 5 repetitions, 1 thread)
// One thread for OpenCV's own loops, as on the single-core boards; decoders keep their own.
#include "mainwindow.h"
#include "residentmemory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

struct Clip
{
    QString codec; // as ffmpeg names the encoder
    QSize size;
    QString folder;
    // Per-frame milliseconds, one per repetition.
    std::vector<double> decode {};
    std::vector<double> tick {};
    std::vector<double> reference {};
    std::vector<double> hotReference {};
};

QString codecName(const QString &encoder)
{
    if (encoder == "libx264")
        return "H.264";
    return encoder == "mpeg4" ? "MPEG-4" : "MJPEG";
}

const int framesPerClip = 200;

bool haveEncoder(const QString &name)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-encoders"});
    ffmpeg.waitForFinished(30000);
    return ffmpeg.readAllStandardOutput().contains(" " + name.toLatin1() + " ");
}

bool makeClip(const QString &path, const QString &codec, QSize size, int frames)
{
    QStringList arguments {
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        QString("testsrc2=size=%1x%2:rate=25").arg(size.width()).arg(size.height()),
        "-frames:v",
        QString::number(frames),
        "-c:v",
        codec,
        "-pix_fmt",
        codec == "mjpeg" ? "yuvj420p" : "yuv420p"};
    if (codec != "libx264")
        arguments << "-q:v"
                  << "3";
    arguments << path;
    return QProcess::execute("ffmpeg", arguments) == 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<double> differences(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> result;
    for (size_t i = 0; i < a.size(); ++i)
        result.push_back(a[i] - b[i]);
    return result;
}

double decodeMs(const Clip &clip)
{
    cv::VideoCapture capture((clip.folder + "/test.AVI").toStdString());
    cv::Mat frame;
    int frames = 0;
    QElapsedTimer clock;
    clock.start();
    for (capture >> frame; frame.data; capture >> frame)
        ++frames;
    return double(clock.nsecsElapsed()) / 1e6 / std::max(frames, 1);
}

// Runs the window's real tick, with the label repainted, until the label turns blank.
double tickMs(const Clip &clip, int *frames = nullptr, long *residentAfter100 = nullptr)
{
    QDir::setCurrent(clip.folder);
    MainWindow window;
    window.show();
    // Until the platform exposes the window, a repaint paints nothing.
    while (!window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QLabel *label = window.findChild<QLabel *>("label");
    int ticks = 0;
    qint64 elapsed = 0;
    QElapsedTimer clock;
    for (;;) {
        clock.start();
        QMetaObject::invokeMethod(&window, "getframe", Qt::DirectConnection);
        label->repaint();
        elapsed += clock.nsecsElapsed();
        if (label->pixmap(Qt::ReturnByValue).isNull())
            break;
        if (++ticks == 100 && residentAfter100)
            *residentAfter100 = residentKiB();
    }
    if (frames)
        *frames = ticks;
    return double(elapsed) / 1e6 / std::max(ticks, 1);
}

// One BGR to BGRA conversion per frame. `fresh`: of each frame as the decoder hands it over,
// as a display path meets it; otherwise of one frame over and over, all in cache.
double referenceMs(const Clip &clip, bool fresh)
{
    cv::VideoCapture capture((clip.folder + "/test.AVI").toStdString());
    cv::Mat frame;
    cv::Mat bgra;
    qint64 elapsed = 0;
    QElapsedTimer clock;
    capture >> frame;
    for (int i = 0; i < framesPerClip && frame.data; ++i) {
        clock.start();
        cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
        elapsed += clock.nsecsElapsed();
        if (fresh)
            capture >> frame;
    }
    return double(elapsed) / 1e6 / framesPerClip;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int threads = argc > 2 ? std::max(1, atoi(argv[2])) : 1;
    cv::setNumThreads(threads);

    // The tick's trace line is part of its cost, but not of this program's output.
    std::ofstream discard("/dev/null");
    std::streambuf *standardOutput = std::cout.rdbuf(discard.rdbuf());

    QTemporaryDir work;
    std::vector<Clip> clips;
    QStringList codecs {"mjpeg", "mpeg4"};
    if (haveEncoder("libx264"))
        codecs << "libx264";
    for (const QString &codec : codecs) {
        for (const QSize size : {QSize(320, 240), QSize(640, 480), QSize(1280, 720)}) {
            Clip clip {codec, size, work.filePath(QString("%1-%2").arg(codec).arg(size.width()))};
            QDir().mkpath(clip.folder);
            if (!makeClip(clip.folder + "/test.AVI", codec, size, framesPerClip)) {
                std::fprintf(stderr, "cannot make a %s clip\n", qPrintable(codec));
                return 1;
            }
            clips.push_back(clip);
        }
    }

    for (int repetition = 0; repetition < repetitions; ++repetition) {
        for (Clip &clip : clips) {
            clip.decode.push_back(decodeMs(clip));
            clip.tick.push_back(tickMs(clip));
            clip.reference.push_back(referenceMs(clip, true));
            clip.hotReference.push_back(referenceMs(clip, false));
        }
    }

    std::printf("Per frame, median of %d interleaved repetitions of %d frames (ms); "
                "OpenCV threads: %d\n",
                repetitions, framesPerClip, threads);
    std::printf("%-7s %-9s %8s %8s %9s %9s %9s %11s %12s\n", "codec", "size", "decode", "tick",
                "overhead", "ref.pass", "ref.hot", "tick/decode", "overhead/ref");
    for (const Clip &clip : clips) {
        const double decode = median(clip.decode);
        const double tick = median(clip.tick);
        const double reference = median(clip.reference);
        // Paired within each repetition, so that drift between repetitions cancels.
        const double overhead = median(differences(clip.tick, clip.decode));
        std::printf("%-7s %4dx%-4d %8.3f %8.3f %9.3f %9.3f %9.3f %11.2f %12.2f\n",
                    qPrintable(codecName(clip.codec)), clip.size.width(), clip.size.height(),
                    decode, tick, overhead, reference, median(clip.hotReference), tick / decode,
                    overhead / reference);
    }
    std::printf("ref.pass: one BGR to BGRA conversion of each frame as decoded; ref.hot: of one "
                "frame again and again, all in cache. overhead: median of tick - decode within "
                "each repetition.\n");

    // A long playback: resident memory must stay flat once warmed up.
    const int longFrames = 2000;
    Clip longClip {"mjpeg", QSize(640, 480), work.filePath("long")};
    QDir().mkpath(longClip.folder);
    if (!makeClip(longClip.folder + "/test.AVI", "mjpeg", longClip.size, longFrames))
        return 1;
    int played = 0;
    long after100 = 0;
    tickMs(longClip, &played, &after100);
    const long atEnd = residentKiB();
    std::cout.rdbuf(standardOutput);

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\nLong playback: %d frames of 640x480 MJPEG; resident %ld KiB after 100 frames, "
                "%ld KiB at the end: growth %ld KiB\n",
                played, after100, atEnd, atEnd - after100);
    std::printf("Peak resident memory: %ld KiB\n", usage.ru_maxrss);
    return 0;
}
