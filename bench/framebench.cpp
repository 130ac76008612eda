// The frame path's cost, phase by phase, through the program's own functions.
//   framebench [--repeat N] [--frames N] [--opencv-threads N] [--json FILE]
//       wall time on this machine, with OpenCV's threads as main.cpp sets them unless told
//       (-1: OpenCV's own pool, a thread per core)
//   framebench --play SECONDS [--clip FILE] [--opencv-threads N] [--json FILE]
//       plays a 640x480 MPEG-4 clip it makes (or FILE) in real time with the window's own
//       timer: the time from tick to tick, the CPU time and context switches it took
//   framebench --marks     plays ./test.AVI once, marking each phase for the insncount plugin
//   framebench --startup   shows the window as the program does, then marks the moment
//   framebench --loop      marks a loop of known length, to check the count (ARM only)
//   framebench --conversions  marks one 640x480 conversion of each kind of frame and format
#include "clipset.h"
#include "framepath.h"
#include "insnmark.h"
#include "report.h"
#include "summary.h"

#include "frameimage.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <sys/resource.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numeric>

namespace {

using Clock = std::chrono::steady_clock;

void mark(Phase phase, InsnMarkEdge edge)
{
    syscall(SYS_getpid, INSNMARK_MAGIC, int(phase), int(edge));
}

class InstructionMarks : public PhaseMeter
{
public:
    void begin(Phase phase) override { mark(phase, insnMarkBegin); }
    void end(Phase phase) override { mark(phase, insnMarkEnd); }
    // Beginning again records nothing.
    void cancel(Phase phase) override { mark(phase, insnMarkBegin); }
};

class Stopwatch : public PhaseMeter
{
public:
    explicit Stopwatch(ClipResult &result)
        : result(result)
    { }
    void begin(Phase phase) override { started[int(phase)] = Clock::now(); }
    void end(Phase phase) override
    {
        const std::chrono::duration<double, std::milli> elapsed
            = Clock::now() - started[int(phase)];
        result.samples[int(phase)].push_back(elapsed.count());
    }
    void cancel(Phase) override { }

private:
    ClipResult &result;
    std::array<Clock::time_point, framePhaseCount> started {};
};

struct Usage
{
    double cpuSeconds;
    long voluntarySwitches;
    long involuntarySwitches;
};

Usage usageNow()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) {
        return double(time.tv_sec) + time.tv_usec / 1e6;
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw};
}

// How far apart the middle half of the repetitions' figures lie, relative to their median.
double relativeSpread(std::vector<double> figures)
{
    if (figures.size() < 2)
        return -1;
    std::sort(figures.begin(), figures.end());
    const size_t quarter = (figures.size() - 1) / 4;
    return (figures[figures.size() - 1 - quarter] - figures[quarter]) / summarize(figures).p50;
}

int playMarked()
{
    InstructionMarks marks;
    const int frames = playFramePath(marks);
    if (frames <= 0) {
        std::fprintf(stderr, "no frames played from %s/test.AVI\n",
                     qPrintable(QDir::currentPath()));
        return 1;
    }
    return 0;
}

int markLoop()
{
#if defined(__arm__)
    unsigned left = insnMarkLoopIterations;
    syscall(SYS_getpid, INSNMARK_MAGIC, insnMarkLoopPhase, insnMarkBegin);
    asm volatile("1: subs %0, %0, #1\n\tbne 1b" : "+r"(left) : : "cc");
    syscall(SYS_getpid, INSNMARK_MAGIC, insnMarkLoopPhase, insnMarkEnd);
    return 0;
#else
    std::fprintf(stderr, "the loop is written for ARM\n");
    return 1;
#endif
}

// The conversion alone, as the program makes it for each kind of frame and screen format; the
// image is made by a first, unmarked conversion, as the tick writes over the last frame's.
int markConversions()
{
    int phase = insnMarkConversionPhase;
    for (const int type : {CV_8UC3, CV_8UC1, CV_8UC4}) {
        cv::Mat frame(insnMarkConversionHeight, insnMarkConversionWidth, type);
        cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
        for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB16}) {
            QImage image = screenImage(frame, QImage(), format);
            syscall(SYS_getpid, INSNMARK_MAGIC, phase, insnMarkBegin);
            image = screenImage(frame, std::move(image), format);
            syscall(SYS_getpid, INSNMARK_MAGIC, phase, insnMarkEnd);
            if (image.isNull())
                return 1;
            ++phase;
        }
    }
    return 0;
}

int markStartup()
{
    MainWindow window;
    showExposed(window);
    mark(Phase::Startup, insnMarkMoment);
    return 0;
}

// Notes when each line written through it ends, and the process's CPU time then.
class LineClock : public std::streambuf
{
public:
    std::vector<double> seconds; // monotonic
    std::vector<double> cpuSeconds;

protected:
    int overflow(int character) override
    {
        if (character == '\n') {
            seconds.push_back(clockSeconds(CLOCK_MONOTONIC));
            cpuSeconds.push_back(clockSeconds(CLOCK_PROCESS_CPUTIME_ID));
        }
        return character;
    }

private:
    static double clockSeconds(clockid_t clock)
    {
        timespec now {};
        clock_gettime(clock, &now);
        return double(now.tv_sec) + now.tv_nsec / 1e9;
    }
};

// Plays a 640x480 MPEG-4 clip it makes, or the clip that --clip names, with the window's own
// timer, and times the ticks by their trace lines. Not whatever test.AVI lies in the current
// folder: a short one (scripts/run.sh's sample) would end before the time is up.
int playInRealTime(const QCommandLineParser &options)
{
    const int seconds = std::max(1, options.value("play").toInt());
    QTemporaryDir work;
    QString clipName;
    if (options.isSet("clip")) {
        const QFileInfo given(options.value("clip"));
        if (!given.isFile()) {
            std::fprintf(stderr, "no clip at %s\n", qPrintable(given.filePath()));
            return 1;
        }
        clipName = given.absoluteFilePath();
        // The window plays test.AVI of its working folder.
        if (given.fileName() != "test.AVI") {
            if (!QFile::link(clipName, work.filePath("test.AVI"))) {
                std::fprintf(stderr, "cannot link %s into %s\n", qPrintable(clipName),
                             qPrintable(work.path()));
                return 1;
            }
            QDir::setCurrent(work.path());
        } else {
            QDir::setCurrent(given.absolutePath());
        }
    } else {
        // More frames than the timer can show in that time, so that it plays throughout.
        const BenchClip clip {"mpeg4", 640, 480, work.path()};
        if (!makeClip(clip, 40 * seconds + 50))
            return 1;
        QDir::setCurrent(clip.folder);
        clipName = clip.name();
    }
    std::printf("Playing %s for %d s\n", qPrintable(clipName), seconds);
    std::fflush(stdout);

    MainWindow window;
    showExposed(window);
    auto *open = window.findChild<QPushButton *>("pushButton");
    auto *label = window.findChild<QLabel *>("label");
    LineClock trace;
    std::streambuf *kept = std::cout.rdbuf(&trace);
    const Usage before = usageNow();
    open->click();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const Usage after = usageNow();
    std::cout.rdbuf(kept);

    // The first ticks start the decoder up; the rest is the steady state.
    const size_t warmUp = 10;
    if (label->pixmap(Qt::ReturnByValue).isNull() || trace.seconds.size() < warmUp + 10) {
        std::fprintf(stderr,
                     "%s ended, or played fewer than %zu ticks, before %d s were up: give a clip "
                     "of at least %d frames, or none for the bench's own\n",
                     qPrintable(clipName), warmUp + 10, seconds, 40 * seconds + 50);
        return 1;
    }
    std::vector<double> intervals;
    for (size_t i = warmUp + 1; i < trace.seconds.size(); ++i)
        intervals.push_back(1000 * (trace.seconds[i] - trace.seconds[i - 1]));
    const double steadySeconds = trace.seconds.back() - trace.seconds[warmUp];
    const double busy = (trace.cpuSeconds.back() - trace.cpuSeconds[warmUp]) / steadySeconds;
    const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) / intervals.size();
    const Summary summary = summarize(intervals);

    std::printf("Played %s for %d s, OpenCV threads: %d: %.2f s of CPU; context switches: %ld "
                "voluntary, %ld involuntary\n",
                qPrintable(clipName), seconds, cv::getNumThreads(),
                after.cpuSeconds - before.cpuSeconds,
                after.voluntarySwitches - before.voluntarySwitches,
                after.involuntarySwitches - before.involuntarySwitches);
    std::printf("Steady ticks: %zu, from one to the next %.2f ms on average, p99 %.2f ms, max "
                "%.2f ms; CPU busy %.1f %%\n",
                intervals.size(), mean, summary.p99, summary.max, 100 * busy);
    if (options.isSet("json")) {
        const QJsonObject json {{"ticks", double(intervals.size())},
                                {"tick_mean_ms", mean},
                                {"tick_p99_ms", summary.p99},
                                {"tick_max_ms", summary.max},
                                {"cpu_busy", busy}};
        if (!writeJson(options.value("json"), json))
            return 1;
    }
    return 0;
}

int measureWallTime(const QCommandLineParser &options)
{
    const int repetitions = std::max(1, options.value("repeat").toInt());
    const int frames = std::max(1, options.value("frames").toInt());

    QTemporaryDir work;
    std::vector<ClipResult> results;
    for (const BenchClip &clip : benchClips(work.path())) {
        if (!makeClip(clip, frames))
            return 1;
        results.push_back({clip});
    }

    // Per clip and phase, one figure a repetition.
    using Figures = std::vector<std::array<std::vector<double>, framePhaseCount>>;
    Figures medians(results.size());
    Figures ratios(results.size());
    Usage before {};
    Clock::time_point started;
    // Repetition 0 warms caches, decoders and the thread pool up, and is not counted.
    for (int repetition = 0; repetition <= repetitions; ++repetition) {
        if (repetition == 1) {
            before = usageNow();
            started = Clock::now();
        }
        for (size_t i = 0; i < results.size(); ++i) {
            ClipResult once {results[i].clip};
            Stopwatch stopwatch(once);
            QDir::setCurrent(once.clip.folder);
            once.frames = playFramePath(stopwatch);
            if (once.frames != frames) {
                std::fprintf(stderr, "%s: played %d of %d frames\n", qPrintable(once.clip.name()),
                             once.frames, frames);
                return 1;
            }
            if (repetition == 0)
                continue;
            results[i].frames = frames;
            for (int phase = 0; phase < framePhaseCount; ++phase) {
                auto &all = results[i].samples[phase];
                all.insert(all.end(), once.samples[phase].begin(), once.samples[phase].end());
                medians[i][phase].push_back(summarize(once.samples[phase]).p50);
            }
            // Interleaved frame by frame, a phase and the reference pass meet the same machine:
            // their ratio holds still while the machine's speed wanders.
            const double reference = medians[i][int(Phase::Reference)].back();
            for (int phase = 0; phase < framePhaseCount; ++phase)
                ratios[i][phase].push_back(medians[i][phase].back() / reference);
        }
    }
    const std::chrono::duration<double> wall = Clock::now() - started;
    const Usage after = usageNow();
    for (size_t i = 0; i < results.size(); ++i) {
        for (int phase = 0; phase < framePhaseCount; ++phase) {
            results[i].spread[phase] = relativeSpread(medians[i][phase]);
            results[i].toReference[phase] = summarize(ratios[i][phase]).p50;
            results[i].toReferenceSpread[phase] = relativeSpread(ratios[i][phase]);
        }
    }

    std::printf("Wall time per frame on this machine; %d repetitions of %d frames a clip, "
                "interleaved; OpenCV threads: %d\n",
                repetitions, frames, cv::getNumThreads());
    printTable(results, {"milliseconds", 1, 3, "ns", 1e6});
    std::printf("reference: one cv::cvtColor BGR to BGRA into a buffer made once. /ref: the "
                "phase's median over the reference's, within each repetition, then their "
                "median.\nspread: interquartile range of the repetitions' medians (or of the "
                "ratios), over their median.\n");
    const Usage used {after.cpuSeconds - before.cpuSeconds,
                      after.voluntarySwitches - before.voluntarySwitches,
                      after.involuntarySwitches - before.involuntarySwitches};
    std::printf("Process while measuring: %.2f s of CPU in %.2f s; context switches: %ld "
                "voluntary, %ld involuntary\n",
                used.cpuSeconds, wall.count(), used.voluntarySwitches, used.involuntarySwitches);

    if (options.isSet("json")) {
        QJsonObject json = clipsJson(results, true);
        json["unit"] = "ms";
        json["opencv_threads"] = cv::getNumThreads();
        json["cpu_seconds"] = used.cpuSeconds;
        json["wall_seconds"] = wall.count();
        json["voluntary_switches"] = double(used.voluntarySwitches);
        json["involuntary_switches"] = double(used.involuntarySwitches);
        if (!writeJson(options.value("json"), json))
            return 1;
    }
    return 0;
}

// The tick's trace line is part of its cost, but not of this program's output.
class TraceDiscarded
{
public:
    TraceDiscarded()
        : kept(std::cout.rdbuf(discard.rdbuf()))
    { }
    ~TraceDiscarded() { std::cout.rdbuf(kept); }

private:
    std::ofstream discard {"/dev/null"};
    std::streambuf *kept;
};

int run(const QCommandLineParser &options)
{
    const TraceDiscarded discarded;
    cv::setNumThreads(options.value("opencv-threads").toInt());
    if (options.isSet("loop"))
        return markLoop();
    if (options.isSet("startup"))
        return markStartup();
    if (options.isSet("conversions"))
        return markConversions();
    if (options.isSet("marks"))
        return playMarked();
    if (options.isSet("play"))
        return playInRealTime(options);
    return measureWallTime(options);
}

} // namespace

int main(int argc, char **argv)
{
    mark(Phase::Main, insnMarkMoment);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a runtime folder, as on bare build machines, Qt warns about it.
    const QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    silenceSizeHintWarnings();
    QApplication application(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription("The frame path's cost, phase by phase.");
    options.addHelpOption();
    options.addOptions({
        {"marks", "Play ./test.AVI once, marking each phase for the insncount plugin."},
        {"startup", "Show the window, then mark the moment for the insncount plugin."},
        {"loop", "Mark a loop of known length for the insncount plugin."},
        {"conversions", "Mark one conversion of each kind of frame into each screen format."},
        {"play", "Play a clip in real time for SECONDS.", "SECONDS"},
        {"clip", "With --play: play FILE, not a 640x480 MPEG-4 clip of its own.", "FILE"},
        {"repeat", "Repetitions of every clip (wall time).", "N", "9"},
        {"frames", "Frames a clip (wall time).", "N", "100"},
        // As main.cpp calls it.
        {"opencv-threads", "Call cv::setNumThreads(N) first; -1: OpenCV's default.", "N", "1"},
        {"json", "Also write the figures to FILE.", "FILE"},
    });
    options.process(application);
    return run(options);
}
