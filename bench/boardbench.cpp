// Pacing on the emulated board: plays clips with the window's own timer on the board's
// framebuffer, with QEMU modelling a core of a given speed (-icount), and reports the steady
// tick in the board's own time and the share of its CPU that playing took.
// Usage: boardbench --images FOLDER --guest FRAMEBENCH [--seconds N] [--json FILE]
#include "clipset.h"
#include "emulatedboard.h"
#include "report.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// QEMU's -icount shift S runs one instruction every 2^S ns.
struct Speed
{
    // Only printed and reported; the shift alone reaches QEMU, so the two must be kept in step by
    // hand.
    int mips;
    int shift;
};
// MIPS is 1000 / 2^S: shift 1 gives 2 ns an instruction, so 500 MIPS, and shift 2 gives 4 ns, so
// 250.
const Speed speeds[] = {{500, 1}, {250, 2}};

// One clip at one speed. paceAtSpeed fills in the clip and the speed, pace the four figures, which
// stay 0 until then.
struct Pacing
{
    BenchClip clip;
    int mips = 0;
    double meanMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    // A share from 0 to 1, not a percentage; the tables multiply it by 100.
    double busy = 0;
};

// Returns main's exit status, so that a failing step can report and leave in one statement. The
// message goes to stderr, apart from the figures on stdout.
int fail(const QString &why)
{
    std::fprintf(stderr, "boardbench: %s\n", qPrintable(why));
    return 1;
}

// Narrows benchClips to 4:2:0 MPEG-4 and MJPEG at 320x240 and 640x480, four clips in all. main
// makes the clips from this list and paceAtSpeed plays them from it, so both must pass the same
// root for the folders to agree.
std::vector<BenchClip> pacingClips(const QString &root)
{
    std::vector<BenchClip> clips;
    for (const BenchClip &clip : benchClips(root)) {
        // The empty pixel format leaves out the 4:2:2 clip, which is also 640 wide MJPEG.
        if ((clip.encoder == "mpeg4" || clip.encoder == "mjpeg") && clip.width <= 640
            && clip.pixelFormat.isEmpty())
            clips.push_back(clip);
    }
    return clips;
}

// Plays one clip on the booted board; false with the reason in `error`.
bool pace(EmulatedBoard &board, const QString &share, Pacing &result, int seconds, QString *error)
{
    // The board sees the shared folder as /clips, so the host's path is cut down to the part below
    // the share: SHARE/mjpeg-320x240 becomes /clips/mjpeg-320x240.
    const QString folder = "/clips/" + QDir(share).relativeFilePath(result.clip.folder);
    // Taken before the command is sent, so that the searches below skip the lines an earlier clip
    // left behind.
    const int from = board.lineCount();
    board.send(QString("run %1 /clips/framebench -platform linuxfb --play %2 --clip test.AVI")
                   .arg(folder)
                   .arg(seconds));
    // The board's clock runs at the modelled speed, not the build machine's: wait generously.
    const int status
        = board.waitForLine(QRegularExpression("^board: run exit status"), from, 600000);
    // Must match the wording of framebench's "Steady ticks" line; a change to that text there
    // makes every clip fail here.
    const QRegularExpression steady("Steady ticks: \\d+, from one to the next ([0-9.]+) ms on "
                                    "average, p99 ([0-9.]+) ms, max ([0-9.]+) ms; CPU busy "
                                    "([0-9.]+) %");
    // No waiting here: framebench prints its figures before it exits, so once the exit status is
    // in, the line is there or never will be.
    const int found = board.waitForLine(steady, from, 0);
    // A run counts only if it ended with status 0 and its figures came before that status line.
    if (status < 0 || !board.line(status).endsWith(" 0") || found < 0 || found > status) {
        *error = result.clip.name() + " did not play through on the board:" + board.lastLines();
        return false;
    }
    const QRegularExpressionMatch match = steady.match(board.line(found));
    result.meanMs = match.captured(1).toDouble();
    result.p99Ms = match.captured(2).toDouble();
    result.maxMs = match.captured(3).toDouble();
    // framebench prints a percentage: 12.5 is kept as 0.125.
    result.busy = match.captured(4).toDouble() / 100;
    return true;
}

// Boots a board of its own for each speed, since the speed is an argument the emulator starts
// with. Finished clips are appended to results as they come, and the first clip to fail ends the
// run with the reason in error.
bool paceAtSpeed(const QString &images, const QString &share, const Speed &speed, int seconds,
                 std::vector<Pacing> &results, QString *error)
{
    EmulatedBoard board(images);
    board.shareFolder(share);
    board.addEmulatorArguments({"-icount", QString("shift=%1,sleep=off").arg(speed.shift)});
    std::printf("Booting the board at a modelled %d MIPS...\n", speed.mips);
    std::fflush(stdout);
    if (!board.boot(error, 600000))
        return false;
    for (const BenchClip &clip : pacingClips(share)) {
        Pacing result {clip, speed.mips};
        if (!pace(board, share, result, seconds, error)) {
            // After a failed clip the board is stopped at once rather than asked to power off.
            board.kill();
            return false;
        }
        std::printf("  %-16s %4d MIPS: tick %6.2f ms mean, %6.2f ms p99, %6.2f ms max; CPU "
                    "busy %5.1f %%\n",
                    qPrintable(clip.name()), speed.mips, result.meanMs, result.p99Ms, result.maxMs,
                    100 * result.busy);
        std::fflush(stdout);
        results.push_back(result);
    }
    // A board that does not power off properly fails the run too, even though its clips were all
    // measured.
    return board.powerOff(error);
}

// Gives one object for each clip and speed, in the order played; cpu_busy stays a share from 0 to
// 1, unlike in the printed tables.
QJsonObject runsJson(const std::vector<Pacing> &results)
{
    QJsonArray runs;
    for (const Pacing &result : results) {
        runs.append(QJsonObject {{"name", result.clip.name()},
                                 {"width", result.clip.width},
                                 {"height", result.clip.height},
                                 {"codec", result.clip.codec()},
                                 {"mips", result.mips},
                                 {"tick_mean_ms", result.meanMs},
                                 {"tick_p99_ms", result.p99Ms},
                                 {"tick_max_ms", result.maxMs},
                                 {"cpu_busy", result.busy}});
    }
    return QJsonObject {{"runs", runs}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOptions({{"images", "The board's images (scripts/make-board.sh).", "FOLDER"},
                        {"guest", "framebench cross-built for armel.", "PROGRAM"},
                        {"seconds", "Board seconds to play each clip (default 12).", "N", "12"},
                        {"json", "Write the figures to FILE.", "FILE"}});
    options.process(application);
    if (!options.isSet("images") || !options.isSet("guest"))
        return fail("--images and --guest are needed");
    // Text that is not a number reads as 0 and so becomes 4 seconds, as does any smaller value.
    const int seconds = std::max(4, options.value("seconds").toInt());

    // Holds framebench and the clips for both boards and is deleted when main returns, so it must
    // outlive every paceAtSpeed call.
    QTemporaryDir share;
    if (!share.isValid() || !QFile::copy(options.value("guest"), share.filePath("framebench")))
        return fail("cannot put " + options.value("guest") + " into a folder for the board");
    // Made once, before any board boots, and played at both speeds. At the default 12 seconds each
    // clip has 40 * 12 + 50 = 530 frames.
    for (const BenchClip &clip : pacingClips(share.path())) {
        // More frames than the timer can show in that time, so that it plays throughout.
        if (!QDir().mkpath(clip.folder) || !makeClip(clip, 40 * seconds + 50))
            return fail("cannot make " + clip.name());
    }

    std::vector<Pacing> results;
    for (const Speed &speed : speeds) {
        QString error;
        if (!paceAtSpeed(options.value("images"), share.path(), speed, seconds, results, &error))
            return fail(error);
    }
    std::printf("\nSteady tick on the emulated ARM926 board, in the board's time (%d s a clip)\n"
                "%-16s %5s %10s %10s %10s %9s\n",
                seconds, "clip", "MIPS", "mean ms", "p99 ms", "max ms", "CPU busy");
    for (const Pacing &result : results) {
        std::printf("%-16s %5d %10.2f %10.2f %10.2f %8.1f%%\n", qPrintable(result.clip.name()),
                    result.mips, result.meanMs, result.p99Ms, result.maxMs, 100 * result.busy);
    }
    // The file is written last, so it appears only when every clip played at every speed.
    if (options.isSet("json") && !writeJson(options.value("json"), runsJson(results)))
        return fail("cannot write " + options.value("json"));
    return 0;
}
