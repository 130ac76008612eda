#include "boardplayerrun.h"

#include "midclip.h"
#include "screenpixels.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>

#include <climits>

namespace {

const QSize buttonSize(51, 31);
const QRegularExpression traceLine("^\\d+get frame$");
const QString errorTag = "stderr: ";
const QRegularExpression exitLine("^board: clipview exit status (\\d+)$");
const QRegularExpression startedLine("^board: clipview started");
const QRegularExpression pointerLine("^board: clipview reads the pointer");
const QRegularExpression pressLine("^board: pointer pressed");
const QRegularExpression ticksLine("^board: ticks (\\d+) from ([\\d.]+) to ([\\d.]+) s, disk waits "
                                   "from ([\\d.]+) to ([\\d.]+) s$");
const QRegularExpression
    firstPixelsLine("^board: first pixels, read from storage (\\d+) KiB, at [\\d.]+ s$");
const QRegularExpression
    boardTraceLine("^board: trace (\\d+) lines (\\d+) from ([\\d.]+) to ([\\d.]+) s at ([\\d.]+) s "
                   "disk waits ([\\d.]+) to ([\\d.]+) s$");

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
    if (board.waitForLine(pointerLine, firstLine, int(deadline.remainingTime())) < 0) {
        *error = "clipview never opened the pointer; the console's last lines:" + board.lastLines();
        return false;
    }
    // The button sits right of the label; its box in that band gives the form's offset.
    while (!deadline.hasExpired() && board.alive()) {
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

bool BoardPlayerRun::isTraceLine(const QString &line)
{
    return traceLine.match(line).hasMatch();
}

QStringList BoardPlayerRun::trace() const
{
    return board.consoleLines(firstLine).filter(traceLine);
}

QString BoardPlayerRun::errorLine(const QString &consoleLine)
{
    return consoleLine.startsWith(errorTag) ? consoleLine.mid(errorTag.size()) : QString();
}

QStringList BoardPlayerRun::errors() const
{
    QStringList lines;
    for (const QString &line : board.consoleLines(firstLine)) {
        if (line.startsWith(errorTag))
            lines << errorLine(line);
    }
    return lines;
}

bool BoardPlayerRun::waitForTrace(int lines, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (trace().size() < lines && !deadline.hasExpired() && board.alive())
        board.pump(50);
    return trace().size() >= lines;
}

bool BoardPlayerRun::waitForTraceToSettle(int quietMs, int timeoutMs)
{
    return waitForTraceOrQuiet(INT_MAX, quietMs, timeoutMs);
}

bool BoardPlayerRun::waitForTraceOrQuiet(int lines, int quietMs, int timeoutMs)
{
    // Lines arrive here as they come; whether none has come for a while is asked of the board,
    // by its clock, whenever none has arrived for a moment here: a quiet spell of this
    // machine's time may be none of the board's (under -icount, or when the board waits on its
    // disk), and the board is asked nothing while lines come.
    int askAfterMs = std::clamp(quietMs / 4, 20, 250);
    const QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer sinceArrival;
    sinceArrival.start();
    int seen = int(trace().size());
    double waitStarted = -1;
    double diskWaitsAtStart = 0;
    int reply = -1; // the question whose answer is awaited
    const auto ask = [&] {
        reply = askBoardTrace();
    };
    ask();
    while (seen < lines && !deadline.hasExpired() && board.alive()) {
        board.pump(20);
        const int now = int(trace().size());
        if (now != seen) {
            seen = now;
            sinceArrival.restart();
        }
        if (reply < 0) {
            if (sinceArrival.elapsed() >= askAfterMs)
                ask();
            continue;
        }
        BoardTrace answer;
        if (!readBoardTrace(reply, &answer))
            continue;
        reply = -1;
        if (waitStarted < 0) {
            waitStarted = answer.nowSeconds;
            diskWaitsAtStart = answer.nowDiskWaits;
        }
        // Quiet is the board's time since the last line (or the start of the wait) less what
        // of it the board spent waiting on its disk: there clipview may be paging its own code
        // back in, and -icount with sleep=off runs the board's clock on without it.
        const bool lineSinceStart = answer.lines > 0 && answer.lastSeconds > waitStarted;
        const double lastLine = lineSinceStart ? answer.lastSeconds : waitStarted;
        const double diskWaits
            = answer.nowDiskWaits - (lineSinceStart ? answer.lastDiskWaits : diskWaitsAtStart);
        const int quietSoFarMs = int(1000 * (answer.nowSeconds - lastLine - diskWaits));
        if (answer.lines >= lines || quietSoFarMs >= quietMs)
            return true;
        // A slow board (short of memory, say) writes lines further apart than this machine's
        // pause before asking: ask again only once it could have been quiet long enough, if
        // its clock kept pace with this machine's.
        askAfterMs = std::clamp(quietMs - quietSoFarMs, 20, quietMs);
        sinceArrival.restart();
    }
    return seen >= lines;
}

QImage BoardPlayerRun::shotMidClip(int frames)
{
    waitForTrace(1, 60000);
    waitForTraceOrQuiet(middleTraceLine(frames), traceEndQuietMs, 1800000);
    return shot();
}

BoardPlayerRun::BoardTrace BoardPlayerRun::boardTrace()
{
    const int question = askBoardTrace();
    BoardTrace seen;
    const QDeadlineTimer deadline(30000);
    while (!readBoardTrace(question, &seen) && !deadline.hasExpired() && board.alive())
        board.pump(20);
    return seen;
}

int BoardPlayerRun::askBoardTrace()
{
    // Numbered, so that an answer that comes late is not taken for a later question's.
    board.send(QString("trace %1").arg(++questions));
    return questions;
}

bool BoardPlayerRun::readBoardTrace(int question, BoardTrace *seen) const
{
    // Answers are recent: look from the newest line back.
    const QString tag = QString("board: trace %1 ").arg(question);
    for (int i = board.lineCount() - 1; i >= firstLine; --i) {
        if (!board.line(i).startsWith(tag))
            continue;
        const QRegularExpressionMatch match = boardTraceLine.match(board.line(i));
        if (!match.hasMatch())
            return false;
        seen->lines = match.captured(2).toInt();
        if (seen->lines > 0) {
            seen->firstSeconds = match.captured(3).toDouble();
            seen->lastSeconds = match.captured(4).toDouble();
        }
        seen->nowSeconds = match.captured(5).toDouble();
        seen->lastDiskWaits = match.captured(6).toDouble();
        seen->nowDiskWaits = match.captured(7).toDouble();
        return true;
    }
    return false;
}

qint64 BoardPlayerRun::traceSpanMs()
{
    const BoardTrace seen = boardTrace();
    return seen.lines > 0 ? qRound64(1000 * (seen.lastSeconds - seen.firstSeconds)) : -1;
}

double BoardPlayerRun::noted(const QRegularExpression &pattern) const
{
    const QStringList found = board.consoleLines(firstLine).filter(pattern);
    return found.isEmpty() ? -1 : EmulatedBoard::boardSeconds(found.first());
}

double BoardPlayerRun::windowSeconds() const
{
    const double started = noted(startedLine);
    const double pointer = noted(pointerLine);
    return started < 0 || pointer < 0 ? -1 : pointer - started;
}

double BoardPlayerRun::pressToTraceSeconds()
{
    const double pressed = noted(pressLine);
    const BoardTrace seen = boardTrace();
    return pressed < 0 || seen.lines == 0 ? -1 : seen.firstSeconds - pressed;
}

double BoardPlayerRun::firstPixelsSeconds() const
{
    const double started = noted(startedLine);
    const double shown = noted(firstPixelsLine);
    return started < 0 || shown < 0 ? -1 : shown - started;
}

qint64 BoardPlayerRun::readBeforeFirstPixelsKiB() const
{
    const QStringList found = board.consoleLines(firstLine).filter(firstPixelsLine);
    return found.isEmpty() ? -1 : firstPixelsLine.match(found.first()).captured(1).toLongLong();
}

BoardPlayerRun::MeanTick BoardPlayerRun::meanTick()
{
    const int from = board.lineCount();
    board.send("ticks");
    const int found = board.waitForLine(ticksLine, from, 30000);
    MeanTick tick;
    const QRegularExpressionMatch match
        = ticksLine.match(found < 0 ? QString() : board.line(found));
    const int lines = match.captured(1).toInt();
    if (!match.hasMatch() || lines < 2)
        return tick;
    const double span = match.captured(3).toDouble() - match.captured(2).toDouble();
    const double waits = match.captured(5).toDouble() - match.captured(4).toDouble();
    tick.ms = 1000 * span / (lines - 1);
    tick.lessDiskWaitsMs = 1000 * (span - waits) / (lines - 1);
    return tick;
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
