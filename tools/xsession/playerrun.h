#ifndef PLAYERRUN_H
#define PLAYERRUN_H

#include "screenpixels.h"
#include "virtualdisplay.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>

#include <functional>

// One run of the clipview program on a virtual display, met as a person meets it: its window
// found on the screen, its "open" button found in the window's pixels and clicked, its trace
// read from standard output, and its window closed as a window manager would.
class PlayerRun
{
public:
    PlayerRun(const VirtualDisplay &display, const QString &program, const QString &folder);
    ~PlayerRun();
    PlayerRun(const PlayerRun &) = delete;
    PlayerRun &operator=(const PlayerRun &) = delete;

    // For the next start: standard stream `descriptor` (0, 1 or 2) closed, as some service
    // managers and wrappers start programs.
    void closeStandardStream(int descriptor) { closedStream = descriptor; }
    // For the next start: the shell words that start it in place of a plain exec, as a wrapper
    // or a shell would ("exec nohup", "trap '' INT; exec").
    void startThrough(const QString &words) { launcher = words; }
    // For the next start: standard output into `file` instead of the trace's pipe.
    void sendOutputTo(const QString &file) { process.setStandardOutputFile(file); }
    // Starts the program and waits until its window shows the button; says why not in `error`.
    bool start(QString *error, const QStringList &arguments = {});
    QImage shot() const;
    // Where the form's label and button are in the window, measured from the button's pixels.
    QRect labelArea() const { return QRect(50, 30, 391, 281).translated(formOffset); }
    QRect buttonArea() const { return QRect(480, 200, 51, 31).translated(formOffset); }
    bool clickOpen();

    QStringList trace();
    // Called with what the program writes to standard output, as it comes.
    void echoOutput(std::function<void(const QByteArray &)> echo) { outputEcho = std::move(echo); }
    // Called with what the program writes to standard error, as it comes.
    void echoErrors(std::function<void(const QByteArray &)> echo) { errorEcho = std::move(echo); }
    bool waitForTrace(int lines, int timeoutMs);
    // Waits until no trace line has come for `quietMs`; false if lines still come at the timeout.
    bool waitForTraceToSettle(int quietMs, int timeoutMs);
    // Waits until the trace has `lines` lines, or has had no new line for `quietMs`; false at
    // the timeout.
    bool waitForTraceOrQuiet(int lines, int quietMs, int timeoutMs);
    // A shot from the middle of a playback of `frames` frames just started (see midclip.h).
    QImage shotMidClip(int frames);

    // Closes the window; returns the exit status, or -1 if the program did not end normally.
    int close();
    // Sends the program `signal` (as init or a terminal would); returns as close() does.
    int stopWith(int signal);
    // Sends the program `signal` and returns at once; false if it could not be sent.
    bool send(int signal);
    // All the program wrote to standard error so far.
    QString errors();

private:
    // Takes in what the program wrote to standard output and standard error since the last time.
    void readOutput();
    void readErrors();
    int waitForExit();

    const VirtualDisplay &display;
    QString program;
    QString folder;
    QProcess process;
    unsigned long window = 0;
    QPoint formOffset;
    QByteArray output;
    QByteArray errorOutput;
    int closedStream = -1;
    QString launcher;
    std::function<void(const QByteArray &)> outputEcho;
    std::function<void(const QByteArray &)> errorEcho;
};

#endif // PLAYERRUN_H
