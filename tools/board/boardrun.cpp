// Boots the emulated board, plays test.AVI from CLIP_FOLDER on its framebuffer as a person at
// the board would (screenshots before, during and after playback, "open" pressed with the
// pointer), powers it off, and exits with clipview's exit status.
// Usage: clipview-board-run IMAGE_FOLDER CLIP_FOLDER SCREENSHOT_FOLDER [QEMU_ARGUMENT...]
#include "boardplayerrun.h"
#include "emulatedboard.h"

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
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

QString seconds(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1) + " s";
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

    EmulatedBoard board(arguments[1]);
    board.shareFolder(QDir(arguments[2]).absolutePath());
    board.addEmulatorArguments(arguments.mid(4));
    QElapsedTimer clock;
    board.echoConsole([&clock](const QString &line) {
        say(QString("[%1] %2").arg(clock.elapsed() / 1000.0, 5, 'f', 1).arg(line));
    });
    QString error;
    say("Booting the emulated board (QEMU versatilepb, ARM926EJ-S)...");
    clock.start();
    if (!board.boot(&error))
        return fail(error);
    const qint64 booted = clock.elapsed();

    BoardPlayerRun run(board, "/clips");
    clock.restart();
    if (!run.start(&error))
        return fail(error);
    const qint64 shown = clock.elapsed();
    run.shot().save(shots.filePath("before.png"));

    clock.restart();
    if (!run.clickOpen())
        return fail("cannot click \"open\" through QMP");
    if (!run.waitForTrace(1, 60000))
        return fail("no trace line after the click:" + board.lastLines());
    const qint64 firstLine = clock.elapsed();
    // A second into the clip, or its end if it is shorter.
    run.waitForTrace(40, 20000);
    run.shot().save(shots.filePath("during.png"));
    const QString measured = run.measure();
    if (!run.waitForTraceToSettle(2000, 1800000))
        return fail("the trace never stopped growing");
    run.shot().save(shots.filePath("after.png"));
    const int lines = int(run.trace().size());

    if (!board.powerOff(&error))
        return fail(error);
    const int status = run.exitStatus();
    say(QString("Boot to shell: %1; clipview started to window shown: %2; click to first "
                "trace line: %3")
            .arg(seconds(booted), seconds(shown), seconds(firstLine)));
    if (!measured.isEmpty())
        say("While playing, clipview had " + measured);
    say(QString("Screenshots before, during and after playback: %1/{before,during,after}.png")
            .arg(shots.absolutePath()));
    say(QString("Trace lines written: %1\nExit status: %2").arg(lines).arg(status));
    if (lines == 1)
        return fail("one trace line only: the board's OpenCV could not read "
                    + QDir(arguments[2]).filePath("test.AVI"));
    return status < 0 ? fail("the board reported no exit status") : status;
}
