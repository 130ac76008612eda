// The built program as started from a shell: it shows its window whatever its arguments, and
// ends with the event loop's result when the window is closed, or when it is told to stop,
// whatever its standard streams are and at whatever moment of its start the stop comes.
#include "playerrun.h"
#include "screenpixels.h"
#include "testclip.h"
#include "virtualdisplay.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QtTest>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Whether process `pid` has a handler for `signal`, as the kernel sees it.
bool catches(qint64 pid, int signal)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1) & 1;
    }
    return false;
}

// Waits until the label shows a picture, or none; false if it did not within `timeoutMs`.
bool waitForLabel(PlayerRun &run, bool picture, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (boxOfForeground(run.shot(), run.labelArea()).isNull() == picture) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool waitForErrors(PlayerRun &run, const QString &text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!run.errors().contains(text) && !deadline.hasExpired())
        QTest::qWait(20); // the process's output is read by the event loop
    return run.errors().contains(text);
}

// An X display that answers only once released: it holds each client's connection, then
// passes it on to a real server, as a slow board's screen or a busy remote display would.
// While it holds, a Qt client is inside the construction of its application object.
class HeldDisplay
{
public:
    explicit HeldDisplay(const QString &realDisplay)
        : upstreamPath("/tmp/.X11-unix/X" + realDisplay.mid(1))
    {
        QObject::connect(&server, &QLocalServer::newConnection, [this] { accept(); });
        for (int number = 150; number < 250 && !server.isListening(); ++number) {
            const QString path = "/tmp/.X11-unix/X" + QString::number(number);
            if (!QFile::exists(path) && !QFile::exists(QString("/tmp/.X%1-lock").arg(number))
                && server.listen(path))
                displayName = ":" + QString::number(number);
        }
    }
    ~HeldDisplay() { server.close(); }

    QString name() const { return displayName; }
    bool hasClient() const { return !clients.empty(); }
    void release()
    {
        held = false;
        for (QLocalSocket *client : clients)
            passOn(client);
    }

private:
    void accept()
    {
        while (QLocalSocket *client = server.nextPendingConnection()) {
            clients.push_back(client);
            if (!held)
                passOn(client);
        }
    }
    void passOn(QLocalSocket *client)
    {
        auto *upstream = new QLocalSocket(client);
        upstream->connectToServer(upstreamPath);
        upstream->waitForConnected(5000);
        const auto forward = [](QLocalSocket *from, QLocalSocket *to) {
            QObject::connect(from, &QLocalSocket::readyRead, to,
                             [from, to] { to->write(from->readAll()); });
            QObject::connect(from, &QLocalSocket::disconnected, to,
                             &QLocalSocket::disconnectFromServer);
        };
        forward(client, upstream);
        forward(upstream, client);
        upstream->write(client->readAll());
    }

    QString upstreamPath;
    QLocalServer server;
    QString displayName;
    std::vector<QLocalSocket *> clients;
    bool held = true;
};

} // namespace

class tst_Entry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closingTheWindowEndsTheProgram_data();
    void closingTheWindowEndsTheProgram();
    void stopSignalClosesTheWindow_data();
    void stopSignalClosesTheWindow();
    void stopSignalIgnoredAtStart_data();
    void stopSignalIgnoredAtStart();
    void stopWhileStartingEndsCleanly_data();
    void stopWhileStartingEndsCleanly();
    void closedStandardStreamStillPlays_data();
    void closedStandardStreamStillPlays();
    void closedStreamWithoutDevNullEndsTheStart_data();
    void closedStreamWithoutDevNullEndsTheStart();
    void traceThatCannotBeWrittenFailsTheRun_data();
    void traceThatCannotBeWrittenFailsTheRun();

private:
    VirtualDisplay display;
};

void tst_Entry::initTestCase()
{
    if (VirtualDisplay::serverProgram().isEmpty())
        QSKIP("Xvfb is not installed");
    QString error;
    QVERIFY2(display.start(&error), qPrintable(error));
}

void tst_Entry::closingTheWindowEndsTheProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("an unknown argument") << QStringList {"--no-such-option", "extra"};
    QTest::newRow("a toolkit option") << QStringList {"-platform", "xcb"};
}

void tst_Entry::closingTheWindowEndsTheProgram()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir folder; // no "test.AVI" in it
    PlayerRun run(display, CLIPVIEW_BINARY, folder.path());
    QString error;
    QVERIFY2(run.start(&error, arguments), qPrintable(error));
    QCOMPARE(run.shot().size(), QSize(559, 392));

    const int status = run.close();
    if (status != 0)
        qWarning().noquote() << run.errors().right(8000);
    QCOMPARE(status, 0);
    QVERIFY(run.trace().isEmpty()); // no tick without a click
}

void tst_Entry::stopSignalClosesTheWindow_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("playing");
    QTest::newRow("SIGTERM, idle") << int(SIGTERM) << false;
    QTest::newRow("SIGTERM, mid-playback") << int(SIGTERM) << true;
    QTest::newRow("SIGINT, mid-playback") << int(SIGINT) << true;
    QTest::newRow("SIGHUP, mid-playback") << int(SIGHUP) << true;
}

void tst_Entry::stopSignalClosesTheWindow()
{
    QFETCH(int, signal);
    QFETCH(bool, playing);
    QTemporaryDir folder;
    if (playing)
        QVERIFY(writePatternClip(folder.filePath("test.AVI"), 160, 120, 2000));
    PlayerRun run(display, CLIPVIEW_BINARY, folder.path());
    QString error;
    QVERIFY2(run.start(&error), qPrintable(error));
    if (playing) {
        QVERIFY(run.clickOpen());
        QVERIFY(run.waitForTrace(10, 30000));
    }

    const int status = run.stopWith(signal);
    if (status != 0)
        qWarning().noquote() << run.errors().right(8000);
    QCOMPARE(status, 0);
    const QStringList trace = run.trace();
    QCOMPARE(trace.size() >= 10, playing);
    if (!trace.isEmpty()) // every line whole: the program stopped between ticks
        QCOMPARE(trace.last(), QString::number(trace.size()) + "get frame");
}

void tst_Entry::stopSignalIgnoredAtStart_data()
{
    QTest::addColumn<QString>("launcher"); // the shell words that start the program
    QTest::addColumn<int>("signal");       // ignored
    QTest::addColumn<int>("stop");         // a stop signal at its default, or 0 for a window close
    QTest::newRow("SIGHUP under nohup") << "exec nohup" << int(SIGHUP) << int(SIGTERM);
    QTest::newRow("SIGHUP ignored by the parent")
        << "trap '' HUP; exec" << int(SIGHUP) << int(SIGTERM);
    QTest::newRow("SIGINT ignored, as for a background job")
        << "trap '' INT; exec" << int(SIGINT) << int(SIGTERM);
    QTest::newRow("SIGTERM ignored by the parent, then SIGHUP")
        << "trap '' TERM; exec" << int(SIGTERM) << int(SIGHUP);
    QTest::newRow("SIGTERM ignored by the parent, then a close")
        << "trap '' TERM; exec" << int(SIGTERM) << 0;
}

void tst_Entry::stopSignalIgnoredAtStart()
{
    QFETCH(QString, launcher);
    QFETCH(int, signal);
    QFETCH(int, stop);
    QTemporaryDir folder;
    QVERIFY(writePatternClip(folder.filePath("test.AVI"), 160, 120, 2000));
    PlayerRun run(display, CLIPVIEW_BINARY, folder.path());
    run.startThrough(launcher);
    QString error;
    QVERIFY2(run.start(&error), qPrintable(error));
    QVERIFY(run.clickOpen());
    QVERIFY(run.waitForTrace(10, 30000));

    QVERIFY(run.send(signal));
    const int lines = run.trace().size();
    QVERIFY2(run.waitForTrace(lines + 20, 30000), "playback ended at the ignored signal");
    const int status = stop ? run.stopWith(stop) : run.close();
    if (status != 0)
        qWarning().noquote() << run.errors().right(8000);
    QCOMPARE(status, 0);
}

void tst_Entry::stopWhileStartingEndsCleanly_data()
{
    QTest::addColumn<bool>("heldDisplay");
    QTest::addColumn<int>("afterMs");
    // From the moment main catches the signals, on the offscreen platform: through the
    // application's construction, the clip's opening, the first show and the event loop.
    for (const int afterMs : {0, 2, 5, 10, 20, 40, 80, 150, 300, 600})
        QTest::addRow("%d ms into main", afterMs) << false << afterMs;
    // While the display does not answer yet, as on a slow board: surely inside the
    // application's construction.
    for (const int afterMs : {0, 100, 500})
        QTest::addRow("%d ms into a slow display's connection", afterMs) << true << afterMs;
}

void tst_Entry::stopWhileStartingEndsCleanly()
{
    QFETCH(bool, heldDisplay);
    QFETCH(int, afterMs);
    QTemporaryDir folder;
    QVERIFY(writePatternClip(folder.filePath("test.AVI"), 160, 120, 100));
    HeldDisplay held(display.name());
    QProcessEnvironment environment = display.environment();
    if (heldDisplay) {
        QVERIFY2(!held.name().isEmpty(), "no free display number for the held display");
        environment.insert("DISPLAY", held.name());
    } else {
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder.path());
    program.start(CLIPVIEW_BINARY, QStringList());
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();
    if (heldDisplay)
        QTRY_VERIFY_WITH_TIMEOUT(held.hasClient(), 30000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(catches(pid, SIGTERM), 30000);
    QThread::msleep(afterMs); // a moment of the start, not a measurement
    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    held.release();

    QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 30000);
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        qWarning().noquote() << program.readAllStandardError().right(8000);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void tst_Entry::closedStandardStreamStillPlays_data()
{
    QTest::addColumn<int>("descriptor");
    QTest::newRow("standard input closed") << 0;
    QTest::newRow("standard output closed") << 1;
    QTest::newRow("standard error closed") << 2;
}

void tst_Entry::closedStandardStreamStillPlays()
{
    QFETCH(int, descriptor);
    QTemporaryDir folder;
    QVERIFY(writePatternClip(folder.filePath("test.AVI"), 160, 120, 2000));
    PlayerRun run(display, CLIPVIEW_BINARY, folder.path());
    run.closeStandardStream(descriptor);
    QString error;
    QVERIFY2(run.start(&error), qPrintable(error));
    QVERIFY(run.clickOpen());
    QVERIFY2(waitForLabel(run, true, 30000), "the clip never showed");
    if (descriptor != 1)
        QVERIFY(run.waitForTrace(10, 30000));

    const int status = run.close();
    if (status != 0)
        qWarning().noquote() << run.errors().right(8000);
    QCOMPARE(status, 0);
    const QStringList trace = run.trace();
    QCOMPARE(trace.isEmpty(), descriptor == 1);
    if (!trace.isEmpty())
        QCOMPARE(trace.last(), QString::number(trace.size()) + "get frame");
}

void tst_Entry::closedStreamWithoutDevNullEndsTheStart_data()
{
    QTest::addColumn<QString>("closing"); // the shell's redirections
    QTest::addColumn<bool>("told");       // whether standard error is there to say why
    QTest::newRow("standard input and output closed") << "0<&- 1>&-" << true;
    QTest::newRow("all three closed") << "0<&- 1>&- 2>&-" << false;
}

void tst_Entry::closedStreamWithoutDevNullEndsTheStart()
{
    QFETCH(QString, closing);
    QFETCH(bool, told);
    if (::geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty())
        QSKIP("a mount namespace without /dev/null needs root and unshare");
    QTemporaryDir folder;
    QVERIFY(writePatternClip(folder.filePath("test.AVI"), 160, 120, 2000));
    QProcess program;
    program.setProcessEnvironment(display.environment());
    program.setWorkingDirectory(folder.path());
    // An empty /dev of its own: /dev/null cannot be opened in place of the closed streams.
    // Only /dev is made private, since in a chroot "/" is no mount point whose propagation
    // unshare could change; the tmpfs then stays in this namespace.
    const QString script = QString("mount --make-rprivate /dev && mount -t tmpfs none /dev "
                                   "|| exit 99; exec \"$0\" %1")
                               .arg(closing);
    program.start(
        "unshare",
        {"--mount", "--propagation", "unchanged", "/bin/sh", "-c", script, CLIPVIEW_BINARY});
    QVERIFY(program.waitForStarted());
    // It used to run with the stop-signal pipe as standard input and output, and close at
    // the first trace line.
    const bool ended = program.waitForFinished(30000);
    if (!ended)
        program.kill();
    QVERIFY2(ended, "it started without standard streams");
    if (program.exitCode() == 99)
        QSKIP("no tmpfs can be mounted here");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError()).trimmed();
    if (told) {
        qInfo().noquote() << errors;
        QCOMPARE(errors,
                 QString("clipview: standard input is closed and /dev/null cannot be opened in "
                         "its place: ")
                     + QString::fromLocal8Bit(std::strerror(ENOENT)));
    } else {
        QVERIFY(errors.isEmpty());
    }
}

void tst_Entry::traceThatCannotBeWrittenFailsTheRun_data()
{
    QTest::addColumn<QString>("output"); // empty: a pipe that the test reads
    QTest::addColumn<int>("status");
    QTest::newRow("standard output read by a script") << QString() << 0;
    QTest::newRow("standard output on a full device") << QString("/dev/full") << 1;
}

void tst_Entry::traceThatCannotBeWrittenFailsTheRun()
{
    QFETCH(QString, output);
    QFETCH(int, status);
    if (!output.isEmpty() && !QFile::exists(output))
        QSKIP(qPrintable(output + " does not exist here"));
    const int frames = 20;
    const QString why = "the trace cannot be written to standard output: ";
    QTemporaryDir folder;
    QVERIFY(writePatternClip(folder.filePath("test.AVI"), 160, 120, frames));
    PlayerRun run(display, CLIPVIEW_BINARY, folder.path());
    if (!output.isEmpty())
        run.sendOutputTo(output);
    QString error;
    QVERIFY2(run.start(&error), qPrintable(error));
    QVERIFY(run.clickOpen());
    if (output.isEmpty())
        QVERIFY(run.waitForTrace(frames + 1, 30000));
    else
        QVERIFY2(waitForErrors(run, why, 30000), qPrintable(run.errors().right(8000)));
    QVERIFY(waitForLabel(run, false, 30000)); // the clip has ended: every line was tried

    QCOMPARE(run.close(), status);
    const QStringList complaints = run.errors().split('\n').filter(why);
    QCOMPARE(complaints.size(), output.isEmpty() ? 0 : 1);
    if (!complaints.isEmpty()) {
        qInfo().noquote() << complaints.first();
        QVERIFY(complaints.first().endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    } else {
        QCOMPARE(run.trace().size(), frames + 1);
    }
}

QTEST_GUILESS_MAIN(tst_Entry)
#include "tst_entry.moc"
