// Plays test.AVI from the current folder on a private virtual X server, as a person would:
// screenshots before, during (in the middle of the clip) and after playback, then a close of
// the window. Standard output is the program's trace, exactly as it writes it; what the
// program writes to standard error (a clip it refuses, say) goes to standard error as it
// comes, and so does everything this driver says.
// Usage: clipview-headless-run PROGRAM SCREENSHOT_FOLDER
#include "midclip.h"
#include "playerrun.h"
#include "virtualdisplay.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "clipview-headless-run: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3)
        return fail("usage: clipview-headless-run PROGRAM SCREENSHOT_FOLDER");
    const QDir shots(arguments[2]);
    if (!QDir().mkpath(shots.path()))
        return fail("cannot make " + shots.path());

    VirtualDisplay display;
    QString error;
    if (!display.start(&error))
        return fail(error);
    PlayerRun run(display, arguments[1], QDir::currentPath());
    run.echoOutput([](const QByteArray &output) {
        std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
        std::fflush(stdout);
    });
    run.echoErrors([](const QByteArray &errors) {
        std::fwrite(errors.constData(), 1, size_t(errors.size()), stderr);
        std::fflush(stderr);
    });
    if (!run.start(&error))
        return fail(error);

    run.shot().save(shots.filePath("before.png"));
    if (!run.clickOpen())
        return fail("cannot click \"open\" (is xdotool installed?)");
    run.shotMidClip(clipFrameCount("test.AVI")).save(shots.filePath("during.png"));
    if (!run.waitForTraceToSettle(1000, 600000))
        return fail("the trace never stopped growing");
    run.shot().save(shots.filePath("after.png"));

    const int status = run.close();
    std::fprintf(stderr,
                 "Screenshots before, during and after playback: %s/{before,during,after}.png\n",
                 qPrintable(QDir(shots).absolutePath()));
    std::fprintf(stderr, "Trace lines written: %d\nExit status: %d\n", int(run.trace().size()),
                 status);
    return status == 0 ? 0 : 1;
}
