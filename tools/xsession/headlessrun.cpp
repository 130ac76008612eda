// Plays test.AVI from the current folder on a private virtual X server, as a person would:
// screenshots before, during and after playback, then a close of the window.
// Usage: clipview-headless-run PROGRAM SCREENSHOT_FOLDER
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
    if (!run.start(&error))
        return fail(error);

    run.shot().save(shots.filePath("before.png"));
    if (!run.clickOpen())
        return fail("cannot click \"open\" (is xdotool installed?)");
    // A second into the clip, or its end if it is shorter.
    run.waitForTrace(40, 10000);
    run.shot().save(shots.filePath("during.png"));
    if (!run.waitForTraceToSettle(1000, 600000))
        return fail("the trace never stopped growing");
    run.shot().save(shots.filePath("after.png"));

    const int status = run.close();
    std::printf("Screenshots before, during and after playback: %s/{before,during,after}.png\n",
                qPrintable(QDir(shots).absolutePath()));
    std::printf("Trace lines written: %d\nExit status: %d\n", int(run.trace().size()), status);
    return status == 0 ? 0 : 1;
}
