// Boots the emulated board, plays test.AVI from CLIP_FOLDER on its framebuffer as a person at
// the board would (screenshots before, during (in the middle of the clip) and after playback,
// "open" pressed with the pointer), powers it off, and exits with clipview's exit status.
// Standard output is clipview's trace, line for line as clipview writes it. What clipview
// writes to standard error goes to standard error as it wrote it; the rest of the console,
// the progress and the figures go there too, the console's lines timed.
// Usage: clipview-board-run IMAGE_FOLDER CLIP_FOLDER SCREENSHOT_FOLDER [QEMU_ARGUMENT...]
#include "boardplayerrun.h"
#include "emulatedboard.h"
#include "midclip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "clipview-board-run: %s\n", qPrintable(why));
    return 1;
}

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

QString seconds(double value)
{
    return value < 0 ? QString("not seen") : QString::number(value, 'f', 2) + " s";
}

QString timeBase(const EmulatedBoard &board)
{
    const QString speed = board.modelledSpeed();
    if (!speed.isEmpty())
        return "the board's seconds, modelled by " + speed;
    return "the board's seconds, which without -icount are this machine's and stretch with its "
           "load";
}

// One figure a line, named as scripts read them: the start to the first pixels on the screen,
// what the board read from its disks before them, the mean tick of the playback.
void sayStartFigures(const BoardPlayerRun &run, const BoardPlayerRun::MeanTick &tick)
{
    const double firstPixels = run.firstPixelsSeconds();
    say("first pixels: " + (firstPixels < 0 ? QString("not seen") : seconds(firstPixels))
        + " (from clipview's start)");
    const qint64 read = run.readBeforeFirstPixelsKiB();
    say("read from storage before the first pixels: "
        + (read < 0 ? QString("not seen") : QString::number(read) + " KiB"));
    if (tick.ms < 0)
        say("mean tick: not seen");
    else
        say(QString("mean tick: %1 ms (%2 ms less the board's time waiting on its disk)")
                .arg(tick.ms, 0, 'f', 2)
                .arg(tick.lessDiskWaitsMs, 0, 'f', 2));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 4)
        return fail("usage: clipview-board-run IMAGE_FOLDER CLIP_FOLDER SCREENSHOT_FOLDER "
                    "[QEMU_ARGUMENT...]");
    const QDir shots(arguments[3]);
    if (!QDir().mkpath(shots.path()))
        return fail("cannot make " + shots.path());
    const QDir clips(arguments[2]);

    EmulatedBoard board(arguments[1]);
    board.shareFolder(clips.absolutePath());
    board.addEmulatorArguments(arguments.mid(4));
    QElapsedTimer clock;
    board.echoConsole([&clock](const QString &line) {
        const QString said = BoardPlayerRun::errorLine(line);
        if (BoardPlayerRun::isTraceLine(line)) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
        } else if (!said.isNull()) {
            say(said);
        } else {
            say(QString("[%1] %2").arg(clock.elapsed() / 1000.0, 5, 'f', 1).arg(line));
        }
    });
    // A kernel that stops mid-way (a panic) ends the waits at once; its line says why.
    const auto failOnBoard = [&board](const QString &why) {
        if (!board.kernelStop().isEmpty())
            return fail("the board's kernel stopped: " + board.kernelStop() + board.lastLines(12));
        return fail(why);
    };
    QString error;
    say(QString("Booting the emulated board (QEMU %1; %2)...")
            .arg(board.description(), board.port()));
    clock.start();
    // Under -icount the board runs slower than this machine can: wait generously.
    if (!board.boot(&error, board.modelledSpeed().isEmpty() ? 180000 : 600000))
        return fail(error);

    BoardPlayerRun run(board, "/clips");
    if (!run.start(&error))
        return failOnBoard(error);
    run.shot().save(shots.filePath("before.png"));

    if (!run.clickOpen())
        return failOnBoard("cannot click \"open\" through QMP");
    if (!run.waitForTrace(1, 60000))
        return failOnBoard("no trace line after the click:" + board.lastLines());
    run.shotMidClip(clipFrameCount(clips.filePath("test.AVI"))).save(shots.filePath("during.png"));
    const QString measured = run.measure();
    if (!run.waitForTraceToSettle(traceEndQuietMs * 2, 1800000))
        return failOnBoard("the trace never stopped growing");
    run.shot().save(shots.filePath("after.png"));
    const int lines = int(run.trace().size());
    const double pressToTrace = run.pressToTraceSeconds();
    const BoardPlayerRun::MeanTick meanTick = run.meanTick();

    if (!board.powerOff(&error))
        return failOnBoard(error);
    const int status = run.exitStatus();
    say(QString("Boot to shell: %1; clipview started to window shown: %2; press of \"open\" to "
                "first trace line: %3 (%4)")
            .arg(seconds(board.readySeconds()), seconds(run.windowSeconds()), seconds(pressToTrace),
                 timeBase(board)));
    if (!measured.isEmpty())
        say("While playing, clipview had " + measured);
    sayStartFigures(run, meanTick);
    say(QString("Screenshots before, during and after playback: %1/{before,during,after}.png")
            .arg(shots.absolutePath()));
    say(QString("Trace lines written: %1\nExit status: %2").arg(lines).arg(status));
    const QStringList said = run.errors();
    if (lines == 1 && !said.isEmpty())
        return fail("one trace line only; clipview said: " + said.last());
    if (lines == 1)
        return fail("one trace line only: the board's OpenCV could not read "
                    + clips.filePath("test.AVI"));
    return status < 0 ? fail("the board reported no exit status") : status;
}
