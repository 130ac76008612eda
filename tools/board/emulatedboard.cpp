#include "emulatedboard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QRegularExpression terminalControl("\x1b\\[[0-9;?]*[@-~]");
const QRegularExpression readyLine("^board: ready");
const QRegularExpression noted(" at (\\d+\\.\\d+) s$");
// How the kernel says that it has stopped for good: a panic, or, before it even starts, a
// machine or device tree it cannot run on (too little memory for the device tree, say).
const QRegularExpression kernelStopped("Kernel panic|unrecognized/unsupported machine");

// The tablet's axes run from 0 to this, whatever the screen's size.
const int tabletRange = 32767;

// Runs the event loop for up to `ms`, so that the console and QMP sockets are read.
void serviceEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(qMax(ms, 1), &loop, &QEventLoop::quit);
    loop.exec();
}

template<typename Condition>
bool waitFor(Condition done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        serviceEvents(int(qMin<qint64>(20, deadline.remainingTime() + 1)));
    }
    return true;
}

QJsonObject event(const QString &type, const QJsonObject &data)
{
    return QJsonObject {{"type", type}, {"data", data}};
}

} // namespace

EmulatedBoard::EmulatedBoard(const QString &imageFolder)
    : imageFolder(imageFolder)
{
    QObject::connect(&qemu, &QProcess::readyReadStandardOutput, [this] { readConsole(); });
    QObject::connect(&monitor, &QLocalSocket::readyRead,
                     [this] { monitorInput += monitor.readAll(); });
}

EmulatedBoard::~EmulatedBoard()
{
    kill();
}

// The lines of one of the board folder's argument files, {images} and {share} filled in.
QStringList EmulatedBoard::argumentFile(const QString &name) const
{
    QFile file(QDir(imageFolder).filePath(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList arguments = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    for (QString &argument : arguments)
        argument.replace("{images}", imageFolder).replace("{share}", sharedFolder);
    return arguments;
}

QString EmulatedBoard::emulatorProgram() const
{
    return QStandardPaths::findExecutable(argumentFile("qemu.args").value(0));
}

QString EmulatedBoard::description() const
{
    return argumentFile("qemu.args").value(1);
}

QString EmulatedBoard::noteFile(const QString &name) const
{
    QFile file(QDir(imageFolder).filePath(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool EmulatedBoard::boot(QString *error, int timeoutMs)
{
    // The board's own command line, as scripts/make-board.sh wrote it: program, the machine
    // and core in words, then QEMU's arguments.
    const QStringList board = argumentFile("qemu.args");
    if (board.size() < 3) {
        *error = "no " + QDir(imageFolder).filePath("qemu.args")
            + ": make the board with scripts/make-board.sh";
        return false;
    }
    for (const QString &argument : board) {
        const int file = int(argument.indexOf(imageFolder));
        const QString path = argument.mid(file).section(',', 0, 0);
        if (file >= 0 && !QFileInfo::exists(path)) {
            *error = "no " + path + ": make it with scripts/make-board.sh";
            return false;
        }
    }
    const QString program = emulatorProgram();
    if (program.isEmpty()) {
        *error = board.value(0) + " is not installed";
        return false;
    }
    QStringList arguments = board.mid(2);
    arguments << "-m"
              << "256"
              << "-display"
              << "none"
              << "-monitor"
              << "none"
              << "-serial"
              << "stdio"
              << "-qmp"
              << "unix:" + scratch.filePath("qmp") + ",server=on,wait=off";
    if (!sharedFolder.isEmpty())
        arguments += argumentFile("qemu-share.args");
    // setpriv ties QEMU's life to this process's, so that no board outlives a driver killed
    // before it could power the board off.
    const QString tie = QStandardPaths::findExecutable("setpriv");
    if (tie.isEmpty())
        qemu.start(program, arguments + extraArguments);
    else
        qemu.start(tie, QStringList {"--pdeathsig", "KILL", program} + arguments + extraArguments);
    if (!qemu.waitForStarted()) {
        *error = "cannot start " + program + ": " + qemu.errorString();
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QString readyReport;
    const bool ready = waitFor(
        [&] {
            const QStringList reports = lines.filter(readyLine);
            readyReport = reports.value(0);
            return !alive() || !reports.isEmpty();
        },
        timeoutMs);
    if (!stopLine.isEmpty()) {
        // The lines that follow a panic's first say what led to it.
        pump(500);
        *error = "the board's kernel stopped: " + stopLine
            + "\nits console's last lines:" + lastLines(12);
        kill();
        return false;
    }
    if (!running()) {
        *error = QFileInfo(program).fileName() + " ended: "
            + QString::fromLocal8Bit(qemu.readAllStandardError()).trimmed() + lastLines();
        return false;
    }
    if (!ready) {
        *error = QString("the board did not come up within %1 s; its console's last lines:")
                     .arg(timeoutMs / 1000)
            + lastLines();
        kill();
        return false;
    }
    readyAt = boardSeconds(readyReport);
    return connectMonitor(error, int(qMax<qint64>(deadline.remainingTime(), 10000)));
}

QString EmulatedBoard::modelledSpeed() const
{
    const int icount = int(extraArguments.lastIndexOf("-icount"));
    return icount < 0 ? QString() : QStringList(extraArguments.mid(icount, 2)).join(' ');
}

double EmulatedBoard::boardSeconds(const QString &line)
{
    const QRegularExpressionMatch match = noted.match(line);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

bool EmulatedBoard::connectMonitor(QString *error, int timeoutMs)
{
    const bool connected = waitFor(
        [this] {
            monitor.connectToServer(scratch.filePath("qmp"));
            return monitor.waitForConnected(200);
        },
        timeoutMs);
    // QMP greets, then takes commands once capabilities are negotiated.
    if (!connected || !waitFor([this] { return monitorInput.contains('\n'); }, timeoutMs)
        || !execute("qmp_capabilities").contains("return")) {
        *error = "no answer on QEMU's QMP socket";
        kill();
        return false;
    }
    return true;
}

QJsonObject EmulatedBoard::execute(const QString &command, const QJsonObject &arguments,
                                   int timeoutMs)
{
    QJsonObject request {{"execute", command}};
    if (!arguments.isEmpty())
        request.insert("arguments", arguments);
    monitorInput.clear();
    monitor.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + "\n");
    monitor.flush();
    QJsonObject answer;
    waitFor(
        [&] {
            int end;
            while ((end = monitorInput.indexOf('\n')) >= 0) {
                const QJsonObject message
                    = QJsonDocument::fromJson(monitorInput.left(end)).object();
                monitorInput.remove(0, end + 1);
                // Asynchronous events come on the same socket.
                if (message.contains("return") || message.contains("error")) {
                    answer = message;
                    return true;
                }
            }
            return !running();
        },
        timeoutMs);
    return answer;
}

void EmulatedBoard::readConsole()
{
    consoleInput += qemu.readAllStandardOutput();
    int end;
    while ((end = consoleInput.indexOf('\n')) >= 0) {
        // Qt's linuxfb writes terminal controls, and a NUL, ahead of the next line.
        const QString line = QString::fromLocal8Bit(consoleInput.left(end).replace('\0', ""))
                                 .remove(terminalControl)
                                 .remove('\r');
        consoleInput.remove(0, end + 1);
        lines << line;
        if (stopLine.isEmpty() && kernelStopped.match(line).hasMatch())
            stopLine = line;
        if (consoleEcho)
            consoleEcho(line);
    }
}

void EmulatedBoard::send(const QString &command)
{
    qemu.write(command.toLocal8Bit() + "\n");
}

int EmulatedBoard::waitForLine(const QRegularExpression &pattern, int from, int timeoutMs)
{
    int found = -1;
    waitFor(
        [&] {
            for (int i = from; i < lines.size() && found < 0; ++i) {
                if (pattern.match(lines[i]).hasMatch())
                    found = i;
            }
            return found >= 0 || !alive();
        },
        timeoutMs);
    return found;
}

void EmulatedBoard::pump(int ms)
{
    serviceEvents(ms);
}

QString EmulatedBoard::lastLines(int count) const
{
    const QStringList last = lines.mid(qMax(0, int(lines.size()) - count));
    return last.isEmpty() ? QString("\n  (nothing on the console)") : "\n  " + last.join("\n  ");
}

QImage EmulatedBoard::screen(QString *error)
{
    const QString file = scratch.filePath("screen.ppm");
    QFile::remove(file);
    const QJsonObject answer = execute("screendump", {{"filename", file}});
    QImage image(file);
    if (image.isNull()) {
        if (error)
            *error = "no screen dump: " + QJsonDocument(answer).toJson(QJsonDocument::Compact);
        return image;
    }
    size = image.size();
    return image.convertToFormat(QImage::Format_RGB32);
}

QSize EmulatedBoard::screenSize()
{
    if (size.isEmpty())
        screen();
    return size;
}

bool EmulatedBoard::sendEvents(const QJsonArray &events)
{
    const QJsonObject answer = execute("input-send-event", {{"events", events}});
    if (!answer.contains("return"))
        qWarning().noquote() << "QMP refused input:" << QJsonDocument(answer).toJson();
    return answer.contains("return");
}

bool EmulatedBoard::movePointer(const QPoint &at)
{
    const QSize screenArea = screenSize();
    if (screenArea.isEmpty())
        return false;
    // The middle of the pixel, so that rounding on the board lands on it.
    const auto scaled = [](int position, int length) {
        return int((2 * position + 1) * qint64(tabletRange + 1) / (2 * length));
    };
    return sendEvents(
        {event("abs", {{"axis", "x"}, {"value", scaled(at.x(), screenArea.width())}}),
         event("abs", {{"axis", "y"}, {"value", scaled(at.y(), screenArea.height())}})});
}

bool EmulatedBoard::click(const QPoint &at)
{
    const auto button = [](bool down) {
        return QJsonArray {event("btn", {{"down", down}, {"button", "left"}})};
    };
    // The board's USB polling has to see each state on its own: QEMU's tablet merges a move
    // into an unread event with the same buttons, so a move soon after the release would carry
    // the release off the button. A busy board under -icount may not poll for a long while
    // of this machine's time, so the pauses are the board's.
    const int pollsMs = 30;
    return movePointer(at) && pauseBoard(pollsMs) && sendEvents(button(true)) && pauseBoard(pollsMs)
        && sendEvents(button(false)) && pauseBoard(pollsMs);
}

bool EmulatedBoard::pauseBoard(int ms)
{
    const int from = lineCount();
    send(QString("pause %1").arg(ms / 1000.0));
    return waitForLine(QRegularExpression("^board: paused$"), from, 120000) >= 0;
}

bool EmulatedBoard::powerOff(QString *error, int timeoutMs)
{
    const int from = lineCount();
    send("off");
    // The board cannot cut its own power: it halts, then the power goes as on a bench supply.
    const bool halted
        = waitForLine(QRegularExpression("System halted|Power down"), from, timeoutMs) >= 0;
    if (!halted && error)
        *error = "the board did not halt; its console's last lines:" + lastLines();
    if (running()) {
        execute("quit", {}, 5000);
        if (!qemu.waitForFinished(10000))
            kill();
    }
    return halted;
}

void EmulatedBoard::kill()
{
    if (qemu.state() == QProcess::NotRunning)
        return;
    qemu.kill();
    qemu.waitForFinished(10000);
}
