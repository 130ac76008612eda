#ifndef BOARDPLAYERRUN_H
#define BOARDPLAYERRUN_H

#include "emulatedboard.h"

#include <QImage>
#include <QRect>
#include <QStringList>

// One run of clipview on the emulated board's framebuffer, met as a person at the board meets
// it: its window seen on the screen, "open" clicked with the pointer, its trace read from the
// serial console, and its end (SIGTERM, as at power-off) reported there.
class BoardPlayerRun
{
public:
    // `folder` is where clipview runs on the board, e.g. "/clips/blue" (no spaces).
    BoardPlayerRun(EmulatedBoard &board, const QString &folder);

    // Starts clipview and waits until the screen shows its button; says why not in `error`.
    bool start(QString *error, int timeoutMs = 120000);
    // Where the pointer waits between clicks: off the label and the button, so that the cursor
    // that Qt draws hides neither.
    QPoint parking() const { return QPoint(board.screenSize().width() - 8, 8); }
    QImage shot() const;
    // Where the form's label and button are on the screen, measured from the button's pixels.
    QRect labelArea() const { return QRect(50, 30, 391, 281).translated(formOffset); }
    QRect buttonArea() const { return QRect(480, 200, 51, 31).translated(formOffset); }
    // Clicks "open", then moves the pointer off the form so that its cursor hides nothing.
    bool clickOpen();

    static bool isTraceLine(const QString &line);
    QStringList trace() const;
    // What clipview wrote to standard error, which the board's console carries tagged: the
    // line as clipview wrote it, or a null string for a console line that is not one of them.
    static QString errorLine(const QString &consoleLine);
    // Its lines so far in this run.
    QStringList errors() const;
    bool waitForTrace(int lines, int timeoutMs);
    // Waits until no trace line has come for `quietMs` of the board's time; false if lines
    // still come at the timeout (this machine's time, a last resort).
    bool waitForTraceToSettle(int quietMs, int timeoutMs);
    // Waits until the trace has `lines` lines, or has had no new line for `quietMs` of the
    // board's time, which a board stalled on its disk, or a busy machine here, does not
    // shorten; false at the timeout.
    bool waitForTraceOrQuiet(int lines, int quietMs, int timeoutMs);
    // A shot from the middle of a playback of `frames` frames just started (see midclip.h).
    QImage shotMidClip(int frames);

    // The trace as the board itself saw it pass, timed by its own clock (which the load of
    // this machine does not stretch, under -icount); -1 times when the board reported none.
    struct BoardTrace
    {
        int lines = 0;
        double firstSeconds = -1;
        double lastSeconds = -1;
        // The board's time when it answered.
        double nowSeconds = -1;
        // The board's time spent with nothing to run but waits on its disk, up to the last
        // line and up to the answer.
        double lastDiskWaits = 0;
        double nowDiskWaits = 0;
    };
    BoardTrace boardTrace();
    // The time from the first trace line to the last, in the board's time.
    qint64 traceSpanMs();
    // In the board's seconds: from clipview's start until it opened the pointer (its window is
    // shown), and from the press of "open" until the first trace line; -1 when not seen.
    double windowSeconds() const;
    double pressToTraceSeconds();
    // In the board's seconds, from clipview's start until its first pixels reached the screen,
    // and the KiB the board read from its disks in that time; -1 when not seen.
    double firstPixelsSeconds() const;
    qint64 readBeforeFirstPixelsKiB() const;
    // The mean time from one trace line to the next, in the board's milliseconds, as it passed
    // and less the board's time spent waiting on its disk (under -icount with sleep=off its
    // clock runs on while this machine reads the disk); -1 with fewer than two lines.
    struct MeanTick
    {
        double ms = -1;
        double lessDiskWaitsMs = -1;
    };
    MeanTick meanTick();

    // "libraries N mapped M KiB rss R KiB" and, where the board's kernel tells them,
    // " pss P KiB private dirty D KiB clean C KiB", as the board measured the running program.
    QString measure();
    // Ends the program with SIGTERM; returns its exit status, or -1 if none was reported.
    int stop(int timeoutMs = 30000);
    // The exit status the board reported (after stop or power-off), or -1.
    int exitStatus() const;

private:
    // The board's time that the first console line of this run matching `pattern` notes.
    double noted(const QRegularExpression &pattern) const;
    // Asks the board how its trace stands ("trace N"); returns N.
    int askBoardTrace();
    // The board's answer to question `question`, if it has come.
    bool readBoardTrace(int question, BoardTrace *seen) const;

    EmulatedBoard &board;
    QString folder;
    int firstLine = 0;
    QPoint formOffset;
    int questions = 0;
};

#endif // BOARDPLAYERRUN_H
