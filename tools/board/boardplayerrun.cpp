#include "boardplayerrun.h"

#include "screenpixels.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

namespace {

const QSize buttonSize(51, 31);
const QRegularExpression traceLine("^\\d+get frame$");
const QRegularExpression exitLine("^board: clipview exit status (\\d+)$");

} // namespace

BoardPlayerRun::BoardPlayerRun(EmulatedBoard &board, const QString &folder)
    : board(board)
    , folder(folder)
{ }

bool BoardPlayerRun::start(QString *error, int timeoutMs)
{
    firstLine = board.lineCount();
    board.send("play " + folder);
    const QDeadlineTimer deadline(timeoutMs);
    const int started = board.waitForLine(
        QRegularExpression("^board: (clipview started|no folder)"), firstLine, timeoutMs);
    if (started < 0 || !board.line(started).contains("started")) {
        *error = "the board did not start clipview:" + board.lastLines();
        return false;
    }
    if (board.waitForLine(QRegularExpression("^board: clipview reads the pointer"), firstLine,
                          int(deadline.remainingTime()))
        < 0) {
        *error = "clipview never opened the pointer; the console's last lines:" + board.lastLines();
        return false;
    }
    // The button sits right of the label; its box in that band gives the form's offset.
    while (!deadline.hasExpired() && board.running()) {
        const QImage image = shot();
        const QRect band(440, 40, image.width() - 440, image.height() - 70);
        const QRect button = boxOfForeground(image, band);
        if (qAbs(button.width() - buttonSize.width()) <= 3
            && qAbs(button.height() - buttonSize.height()) <= 3) {
            formOffset = button.topLeft() - QPoint(480, 200);
            return true;
        }
        if (exitStatus() >= 0)
            break;
        board.pump(100);
    }
    *error = "clipview's window never showed its button; the console's last lines:"
        + board.lastLines();
    return false;
}

QImage BoardPlayerRun::shot() const
{
    return board.screen();
}

bool BoardPlayerRun::clickOpen()
{
    return board.click(buttonArea().center()) && board.movePointer(parking());
}

QStringList BoardPlayerRun::trace() const
{
    return board.consoleLines(firstLine).filter(traceLine);
}

qint64 BoardPlayerRun::traceSpanMs() const
{
    QVector<int> indices;
    for (int i = firstLine; i < board.lineCount(); ++i) {
        if (traceLine.match(board.line(i)).hasMatch())
            indices << i;
    }
    return indices.isEmpty() ? 0 : board.lineTime(indices.last()) - board.lineTime(indices.first());
}

bool BoardPlayerRun::waitForTrace(int lines, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (trace().size() < lines && !deadline.hasExpired() && board.running())
        board.pump(50);
    return trace().size() >= lines;
}

bool BoardPlayerRun::waitForTraceToSettle(int quietMs, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer quiet;
    quiet.start();
    int seen = trace().size();
    while (!deadline.hasExpired() && board.running()) {
        board.pump(50);
        const int now = trace().size();
        if (now != seen) {
            seen = now;
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}

QString BoardPlayerRun::measure()
{
    const int from = board.lineCount();
    board.send("measure");
    const int found = board.waitForLine(QRegularExpression("^board: libraries"), from, 30000);
    return found < 0 ? QString() : board.line(found).mid(7);
}

int BoardPlayerRun::stop(int timeoutMs)
{
    const int from = board.lineCount();
    board.send("stop");
    board.waitForLine(exitLine, from, timeoutMs);
    return exitStatus();
}

int BoardPlayerRun::exitStatus() const
{
    const QStringList reports = board.consoleLines(firstLine).filter(exitLine);
    return reports.isEmpty() ? -1 : exitLine.match(reports.last()).captured(1).toInt();
}
