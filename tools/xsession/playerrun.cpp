/*
 * Drives one run of a program on a virtual display: starts it, finds its window and button by
 * polling, clicks, follows its trace and ends it. start() has to succeed first, since it sets the
 * window and the form offset that shots and clicks rely on. Output is gathered only when a method
 * here reads it, so the echo callbacks fire from within trace(), errors() and the waits. Both
 * streams are kept whole in buffers that grow for the length of the run.
 */
#include "playerrun.h"

#include "midclip.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <climits>
#include <csignal>

namespace {

// Has to agree with the size in buttonArea(), as start() knows the button by it.
const QSize buttonSize(51, 31);

void pauseBriefly()
{
    QThread::msleep(20);
}

} // namespace

PlayerRun::PlayerRun(const VirtualDisplay &display, const QString &program, const QString &folder)
    : display(display)
    , program(program)
    , folder(folder)
{ }

PlayerRun::~PlayerRun()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool PlayerRun::start(QString *error, const QStringList &arguments)
{
    process.setProcessEnvironment(display.environment());
    process.setWorkingDirectory(folder);
    // The shell is used only when a stream must be closed or a launcher is set.
    if (closedStream < 0 && launcher.isEmpty()) {
        process.start(program, arguments);
    } else {
        // exec keeps the process, and so the pid that its window is found by.
        QString script = (launcher.isEmpty() ? "exec" : launcher) + " \"$0\" \"$@\"";
        // With closedStream 2 and no launcher the script reads: exec "$0" "$@" 2>&-. The program's
        // path arrives as $0, its arguments as $@, so neither needs quoting.
        if (closedStream >= 0)
            script += QString(" %1>&-").arg(closedStream);
        process.start("/bin/sh", QStringList {"-c", script, program} + arguments);
    }
    if (!process.waitForStarted()) {
        *error = "cannot start " + program;
        return false;
    }
    // One deadline covers both the search for the window and the wait for its button.
    const QDeadlineTimer deadline(30000);
    while (!window && !deadline.hasExpired() && process.state() == QProcess::Running) {
        window = display.findWindow(process.processId(), "MainWindow");
        pauseBriefly();
    }
    if (!window) {
        *error = "no window titled MainWindow appeared: " + errors();
        return false;
    }
    // The button sits right of the label; its box in that band gives the form's offset.
    while (!deadline.hasExpired()) {
        const QImage image = shot();
        const QRect band(440, 40, image.width() - 440, image.height() - 70);
        const QRect button = boxOfForeground(image, band);
        if (qAbs(button.width() - buttonSize.width()) <= 3
            && qAbs(button.height() - buttonSize.height()) <= 3) {
            // A button found at (482, 225) gives the offset (2, 25), which moves labelArea() to
            // start at (52, 55).
            formOffset = button.topLeft() - QPoint(480, 200);
            return true;
        }
        pauseBriefly();
    }
    *error = "the window never showed its button";
    return false;
}

QImage PlayerRun::shot() const
{
    return display.grab(window);
}

bool PlayerRun::clickOpen()
{
    return display.click(window, buttonArea().center());
}

void PlayerRun::readOutput()
{
    const QByteArray more = process.readAllStandardOutput();
    output += more;
    if (outputEcho && !more.isEmpty())
        outputEcho(more);
    readErrors();
}

void PlayerRun::readErrors()
{
    const QByteArray more = process.readAllStandardError();
    errorOutput += more;
    if (errorEcho && !more.isEmpty())
        errorEcho(more);
}

QStringList PlayerRun::trace()
{
    readOutput();
    // Blank lines are not counted, while a last line still without its newline is.
    return QString::fromLocal8Bit(output).split('\n', Qt::SkipEmptyParts);
}

bool PlayerRun::waitForTrace(int lines, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (trace().size() < lines && !deadline.hasExpired())
        process.waitForReadyRead(100);
    return trace().size() >= lines;
}

bool PlayerRun::waitForTraceToSettle(int quietMs, int timeoutMs)
{
    // No trace reaches INT_MAX lines, so only quiet or the timeout ends this wait.
    return waitForTraceOrQuiet(INT_MAX, quietMs, timeoutMs);
}

bool PlayerRun::waitForTraceOrQuiet(int lines, int quietMs, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer quiet;
    quiet.start();
    int seen = trace().size();
    while (seen < lines && !deadline.hasExpired()) {
        process.waitForReadyRead(50);
        const int now = trace().size();
        if (now != seen) {
            seen = now;
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs) {
            return true;
        }
    }
    return seen >= lines;
}

QImage PlayerRun::shotMidClip(int frames)
{
    // The first line may take far longer than traceEndQuietMs to come, and the quiet clock would
    // end the wait before playback began.
    waitForTrace(1, 30000);
    waitForTraceOrQuiet(middleTraceLine(frames), traceEndQuietMs, 600000);
    return shot();
}

int PlayerRun::close()
{
    display.requestClose(window);
    return waitForExit();
}

int PlayerRun::stopWith(int signal)
{
    if (::kill(pid_t(process.processId()), signal) != 0)
        return -1;
    return waitForExit();
}

bool PlayerRun::send(int signal)
{
    return ::kill(pid_t(process.processId()), signal) == 0;
}

int PlayerRun::waitForExit()
{
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    // Picks up what was written between the last read and the exit.
    readOutput();
    return process.exitCode();
}

QString PlayerRun::errors()
{
    readErrors();
    return QString::fromLocal8Bit(errorOutput);
}
