#ifndef EMULATEDBOARD_H
#define EMULATEDBOARD_H

#include <QImage>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// An emulated board booted from the files that scripts/make-board.sh makes, with the QEMU
// command line it writes beside them (QEMU's versatilepb with an ARM926EJ-S and a PL111 screen
// for armel, its virt machine with a virtio screen and tablet for armhf and arm64), and the ways in
// that a person at the board has: the serial console, read and written line by line; the screen,
// dumped through QMP; a USB tablet that QMP moves and clicks; a folder of the build machine shared
// read-only at /clips.
class EmulatedBoard
{
public:
    // `imageFolder` holds the board's kernel, root and qemu.args.
    explicit EmulatedBoard(const QString &imageFolder);
    ~EmulatedBoard();
    EmulatedBoard(const EmulatedBoard &) = delete;
    EmulatedBoard &operator=(const EmulatedBoard &) = delete;

    // Path of the board's QEMU program, or empty when it is not installed or there is no board.
    QString emulatorProgram() const;
    // The machine and its core, in words ("virt, Cortex-A53").
    QString description() const;
    // The board's Debian port and release ("arm64 trixie").
    QString port() const { return noteFile("port"); }
    // The bits a pixel of the board's framebuffer holds (16 on versatilepb's PL111, 32 on
    // virtio-gpu), and the smallest memory in MB its kernel boots and runs clipview in.
    int screenBits() const { return noteFile("screen-bits").toInt(); }
    int smallestMemory() const { return noteFile("smallest-memory").toInt(); }
    // The clipview package installed on the board (clipview or clipview-lean).
    QString package() const { return noteFile("package"); }
    // The build machine's folder that the board sees at /clips.
    void shareFolder(const QString &folder) { sharedFolder = folder; }
    // More arguments for QEMU, e.g. {"-icount", "shift=1,sleep=off"}.
    void addEmulatorArguments(const QStringList &arguments) { extraArguments += arguments; }
    // What the board's clock follows: "-icount ..." as given to QEMU when the board's time is
    // a modelled core's, empty when the board's time is this machine's own.
    QString modelledSpeed() const;
    // Called with each console line as it arrives.
    void echoConsole(std::function<void(const QString &)> echo) { consoleEcho = std::move(echo); }

    // Starts QEMU and waits until the board's init takes commands; says why not in `error`.
    bool boot(QString *error, int timeoutMs = 180000);
    bool running() const { return qemu.state() != QProcess::NotRunning; }
    // The console line with which the board's kernel stopped (a panic, or a machine it cannot
    // run on), empty while it has not. A stopped kernel answers nothing more: waits end at once.
    QString kernelStop() const { return stopLine; }
    // Runs, and its kernel has not stopped.
    bool alive() const { return running() && stopLine.isEmpty(); }

    // Sends one command line to the board's init (see board/init).
    void send(const QString &command);
    int lineCount() const { return int(lines.size()); }
    QStringList consoleLines(int from = 0) const { return lines.mid(from); }
    QString line(int index) const { return lines.value(index); }
    // The board's own time that a line of its init notes ("... at 12.34 s"), in seconds since
    // its boot; -1 when the line notes none.
    static double boardSeconds(const QString &line);
    // The board's time when its init took commands.
    double readySeconds() const { return readyAt; }
    // Waits for a console line from line `from` on that matches; returns its index, or -1.
    int waitForLine(const QRegularExpression &pattern, int from, int timeoutMs);
    // Lets the console and QMP catch up for up to `ms`.
    void pump(int ms);
    // The last console lines, for error messages.
    QString lastLines(int count = 8) const;

    // The screen as it is now.
    QImage screen(QString *error = nullptr);
    QSize screenSize();
    // A left click of the tablet at `at` on the screen, then the pointer left there.
    bool click(const QPoint &at);
    bool movePointer(const QPoint &at);
    // Returns once at least `ms` of the board's own time has passed, which under -icount
    // is not the same as this machine's.
    bool pauseBoard(int ms);

    // Runs the board's "off" and waits for the kernel to halt, then ends QEMU. Returns false
    // with a reason if the board did not halt in time (QEMU is ended all the same).
    bool powerOff(QString *error, int timeoutMs = 60000);
    // Ends QEMU at once, as pulling the plug would.
    void kill();

private:
    QStringList argumentFile(const QString &name) const;
    QString noteFile(const QString &name) const;
    bool connectMonitor(QString *error, int timeoutMs);
    QJsonObject execute(const QString &command, const QJsonObject &arguments = {},
                        int timeoutMs = 10000);
    bool sendEvents(const QJsonArray &events);
    void readConsole();

    QString imageFolder;
    QString sharedFolder;
    QStringList extraArguments;
    std::function<void(const QString &)> consoleEcho;
    QTemporaryDir scratch;
    QProcess qemu;
    QLocalSocket monitor;
    QByteArray monitorInput;
    QByteArray consoleInput;
    QStringList lines;
    QString stopLine;
    QSize size;
    double readyAt = -1;
};

#endif // EMULATEDBOARD_H
