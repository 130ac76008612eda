// clipview installed from its package on the emulated ARM926 board: drawn by Qt's linuxfb on a
// 16-bit framebuffer, clicked through a USB tablet, its trace read from the serial console,
// ended by the board's power-off. The board models a 500 MIPS core (-icount), so that what it
// times follows the instructions it runs, not this machine's load. One boot serves the cases
// up to the power-off; then boards of 64 and 24 MB are booted with the driver that
// scripts/board.sh runs, and a small one (48 MB, or the least its kernel boots in) is given clips
// too large for it.
#include "boardplayerrun.h"
#include "emulatedboard.h"
#include "midclip.h"
#include "playbackprobe.h"
#include "screenpixels.h"
#include "testclip.h"

#include <algorithm>
#include <QtTest>

#include <memory>

namespace {

const QRgb red = qRgb(255, 0, 0);
const QRgb blue = qRgb(0, 0, 255);

// The board's clock follows the instructions it runs: 2 ns each, a 500 MIPS core, and no
// sleeping through idle time, so that this machine's load cannot stretch it.
const QStringList modelledCore {"-icount", "shift=1,sleep=off"};

// Debian's Qt and its linuxfb plugin alone need about 48 shared objects, and a build with only
// the media code clipview uses loads about 52; more than 60 means a dependency crept back in
// (OpenCV's Debian packages bring some 260, each read from flash and relocated at start).
const int maxSharedObjects = 60;

// A colour as a 16-bit RGB565 screen holds it, read back as QEMU's screen dump widens it: each
// channel's bits moved up to the top of a byte.
QRgb onRgb565(QRgb colour)
{
    const auto expand = [](int value, int bits) {
        return (value >> (8 - bits)) << (8 - bits);
    };
    return qRgb(expand(qRed(colour), 5), expand(qGreen(colour), 6), expand(qBlue(colour), 5));
}

cv::Scalar asBgr(QRgb colour)
{
    return cv::Scalar(qBlue(colour), qGreen(colour), qRed(colour));
}

// A colour for each frame of a clip, exact on a 16-bit screen (5 bits of red, 6 of green), so
// that a screenshot tells which frame it shows.
QRgb indexColour(int index)
{
    return qRgb((index & 31) << 3, ((index >> 5) & 63) << 2, 128);
}

// Rows alternating between `even` and `odd`, starting with `even`.
cv::Mat rowsFrame(const QSize &size, QRgb even, QRgb odd)
{
    cv::Mat frame = solidFrame(size.width(), size.height(), asBgr(odd));
    for (int y = 0; y < size.height(); y += 2)
        frame.row(y).setTo(asBgr(even));
    return frame;
}

// Runs the build machine's ffmpeg to make a clip; says why not in a warning.
bool ffmpegMakes(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList {"-v", "error", "-y"} + arguments);
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) {
        qWarning().noquote() << "ffmpeg" << arguments.join(' ')
                             << "failed:" << ffmpeg.readAllStandardError();
        return false;
    }
    return true;
}

// A frame whose left half (width / 2 columns) is `left` and the rest `right`.
cv::Mat halvesFrame(const QSize &size, QRgb left, QRgb right)
{
    cv::Mat frame = solidFrame(size.width(), size.height(), asBgr(right));
    frame.colRange(0, size.width() / 2).setTo(asBgr(left));
    return frame;
}

// The board's folder: CLIPVIEW_BOARD_IMAGES when set, so that one build tests any port's board.
QString boardImages()
{
    return qEnvironmentVariable("CLIPVIEW_BOARD_IMAGES", CLIPVIEW_BOARD_IMAGES);
}

} // namespace

class tst_Board : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void playsOnTheFramebuffer_data();
    void playsOnTheFramebuffer();
    void startsWithoutAFontRescan();
    void midClipShotShowsAShortClip();
    void showsEveryRowOfA422ClipInItsColour();
    void showsYuvClipsInTheirColours_data();
    void showsYuvClipsInTheirColours();
    void loadsFewSharedObjects();
    void twoClicksPlayTwiceAsFastThenStop();
    void powerOffEndsClipviewCleanly();
    void plays640x480Mpeg4WholeOn64MBBoard();
    void midClipShotShowsTheMiddleFrameOn24MBBoard();
    void refusesFramesTooLargeForASmallBoard_data();
    void refusesFramesTooLargeForASmallBoard();
    void driverShowsWhatClipviewSays();

private:
    // Starts clipview in a new folder of the share, holding `frames` as its test.AVI if any.
    bool startWithClip(const QString &name, const std::vector<cv::Mat> &frames);
    template<typename Check>
    bool shootUntil(Check seen, int timeoutMs = 60000);
    bool labelIsBlank(const QImage &shot) const;
    void verifyHalves(const QImage &shot, const QRect &picture, QRgb left, QRgb right) const;
    // The driver's summary names the board's seconds to the first pixels, the KiB read before
    // them and the mean tick, each a figure.
    void verifyStartFigures(const QString &said) const;
    // Plays `folder`'s clip of `frames` frames through scripts/board.sh's driver on a board
    // booted with `qemuArguments`, which must exit 0 with exactly the trace on its output;
    // `said`, if given, takes what it wrote to standard error.
    void playThroughDriver(const QString &folder, const QStringList &qemuArguments, int frames,
                           QString *said = nullptr);

    // How far a pixel may be from the colour the test wants: none on a 16-bit screen, which
    // holds the frame's colour exactly as onRgb565() has it; on a 32-bit one (the virt boards'
    // virtio-gpu), what a 16-bit screen drops (the low 3 bits of a channel), so that a case
    // checks colours about as closely on every board (the Debian-linked build shows 253 for a
    // full 255).
    int tolerance = 0;
    // Skips a case that needs a board of `megabytes`, where the board's kernel needs more.
    bool boardFits(int megabytes) const;

    QTemporaryDir clips;
    std::unique_ptr<EmulatedBoard> board;
    std::unique_ptr<BoardPlayerRun> run;
    std::unique_ptr<EmulatedBoard> smallBoard;
};

void tst_Board::initTestCase()
{
    board = std::make_unique<EmulatedBoard>(boardImages());
    if (board->emulatorProgram().isEmpty())
        QSKIP("the board's QEMU is not installed, or there is no board (scripts/make-board.sh)");
    QVERIFY(clips.isValid());
    board->shareFolder(clips.path());
    // CLIPVIEW_BOARD_CONSOLE=1 shows the board's console as the cases run.
    if (qEnvironmentVariableIntValue("CLIPVIEW_BOARD_CONSOLE"))
        board->echoConsole([](const QString &line) { qInfo().noquote() << "board|" << line; });
    board->addEmulatorArguments(modelledCore);
    qInfo().noquote() << QString("Board: %1, QEMU %2, package %3")
                             .arg(board->port(), board->description(), board->package());
    tolerance = board->screenBits() > 16 ? 7 : 0;
    QString error;
    QVERIFY2(board->boot(&error, 600000), qPrintable(error));
}

void tst_Board::cleanup()
{
    // A case that failed half-way leaves its program running; the next case needs the screen.
    if (run && run->exitStatus() < 0 && board->running())
        run->stop();
    run.reset();
}

bool tst_Board::boardFits(int megabytes) const
{
    return board->smallestMemory() <= megabytes;
}

bool tst_Board::startWithClip(const QString &name, const std::vector<cv::Mat> &frames)
{
    const QString folder = clips.filePath(name);
    if (!QDir().mkpath(folder) || (!frames.empty() && !writeClip(folder + "/test.AVI", frames)))
        return false;
    run = std::make_unique<BoardPlayerRun>(*board, "/clips/" + name);
    QString error;
    if (!run->start(&error))
        qWarning().noquote() << error;
    return error.isEmpty();
}

template<typename Check>
bool tst_Board::shootUntil(Check seen, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (seen(run->shot()))
            return true;
        board->pump(20);
    }
    return false;
}

bool tst_Board::labelIsBlank(const QImage &shot) const
{
    return boxOfForeground(shot, run->labelArea()).isNull();
}

// The picture's left half (of the frame's width `picture` starts) in `left`, its right half in
// `right`, exactly as a 16-bit screen holds them: at its edges and in the middle.
void tst_Board::verifyHalves(const QImage &shot, const QRect &picture, QRgb left, QRgb right) const
{
    const int half = picture.width() / 2;
    for (const int y : {picture.top(), picture.center().y(), picture.bottom()}) {
        for (const int x : {0, half / 2, half - 1})
            QVERIFY(similar(shot.pixel(picture.left() + x, y), onRgb565(left), tolerance));
        for (const int x : {half, half + half / 2, picture.width() - 1})
            QVERIFY(similar(shot.pixel(picture.left() + x, y), onRgb565(right), tolerance));
    }
}

void tst_Board::verifyStartFigures(const QString &said) const
{
    const auto figure = [&said](const QString &line) {
        const QRegularExpressionMatch match
            = QRegularExpression("^" + line + "$", QRegularExpression::MultilineOption).match(said);
        return match.hasMatch() ? match.captured(1).toDouble() : -1;
    };
    const double firstPixels = figure("first pixels: (\\d+\\.\\d+) s \\(from clipview's start\\)");
    const double read = figure("read from storage before the first pixels: (\\d+) KiB");
    const double tick
        = figure("mean tick: (\\d+\\.\\d+) ms \\(\\d+\\.\\d+ ms less the board's time "
                 "waiting on its disk\\)");
    QVERIFY2(firstPixels > 0, qPrintable(said));
    // The binary and its libraries come from the board's disk: the start reads some of them.
    QVERIFY2(read > 0, qPrintable(said));
    QVERIFY2(tick > 0, qPrintable(said));
}

void tst_Board::playsOnTheFramebuffer_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("left");
    QTest::addColumn<QRgb>("right");

    QTest::newRow("blue 320x240") << 30 << QSize(320, 240) << blue << blue;
    QTest::newRow("red 320x240") << 30 << QSize(320, 240) << red << red;
    QTest::newRow("red|blue 321x241 odd size") << 30 << QSize(321, 241) << red << blue;
    QTest::newRow("no test.AVI") << 0 << QSize() << QRgb() << QRgb();
}

void tst_Board::playsOnTheFramebuffer()
{
    QFETCH(int, frames);
    QFETCH(QSize, size);
    QFETCH(QRgb, left);
    QFETCH(QRgb, right);
    std::vector<cv::Mat> clip;
    if (frames > 0)
        clip.assign(size_t(frames), halvesFrame(size, left, right));
    QVERIFY(startWithClip(QString(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-"),
                          clip));
    QVERIFY(run->clickOpen());

    if (frames > 0) {
        // The picture, whole, at the label's left edge, in exactly the screen's colours.
        const QRect label = run->labelArea();
        QRect picture;
        QVERIFY2(
            shootUntil([&](const QImage &shot) {
                picture = boxOf(shot, label, onRgb565(left), tolerance)
                    | boxOf(shot, label, onRgb565(right), tolerance);
                return picture.size() == size && picture.left() == label.left();
            }),
            qPrintable(QString("picture seen: %1x%2").arg(picture.width()).arg(picture.height())));
        verifyHalves(run->shot(), picture, left, right);
        if (QTest::currentTestFailed())
            return;
    }

    // N frames, N + 1 lines: the last tick finds the end and blanks the picture.
    QVERIFY(run->waitForTrace(frames + 1, 60000));
    QVERIFY(run->waitForTraceToSettle(1000, 60000));
    QCOMPARE(run->trace(), traceLines(1, frames + 1));
    QVERIFY(shootUntil([this](const QImage &shot) { return labelIsBlank(shot); }, 10000));
    QCOMPARE(run->exitStatus(), -1); // still running: no crash at the end
}

void tst_Board::startsWithoutAFontRescan()
{
    // fontconfig rescans the fonts and rewrites its caches when it takes them for stale, which
    // costs a board seconds at every first start after boot. After clipview's first start none
    // of its cache files is newer than the runtime folder the board's init made at boot.
    QVERIFY(startWithClip("fonts", {}));
    QCOMPARE(run->stop(), 0);
    const int from = board->lineCount();
    board->send("run / find /var/cache/fontconfig /root/.cache -type f -name *cache* ( -newer "
                "/run/user -printf rewritten:%p\\n -o -printf kept:%p\\n )");
    const int done = board->waitForLine(QRegularExpression("^board: run exit status"), from, 60000);
    QVERIFY(done >= 0);
    const QStringList answer = board->consoleLines(from).mid(0, done - from);
    const QStringList kept = answer.filter(QRegularExpression("^kept:/var/cache/fontconfig/"));
    const QStringList rewritten = answer.filter(QRegularExpression("^rewritten:"));
    if (kept.isEmpty() && rewritten.isEmpty())
        QSKIP("the board has no fontconfig caches");
    QVERIFY2(rewritten.isEmpty(), qPrintable(rewritten.join('\n')));
}

void tst_Board::playThroughDriver(const QString &folder, const QStringList &qemuArguments,
                                  int frames, QString *said)
{
    QProcess driver;
    driver.setWorkingDirectory(folder);
    driver.start(CLIPVIEW_BOARD_RUN,
                 QStringList {boardImages(), folder, folder + "/shots"} + qemuArguments
                     + modelledCore);
    QVERIFY(driver.waitForFinished(900000));
    const QString errors = QString::fromLocal8Bit(driver.readAllStandardError());
    if (said)
        *said = errors;
    QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0,
             qPrintable(errors));
    QCOMPARE(QString::fromLocal8Bit(driver.readAllStandardOutput()),
             traceLines(1, frames + 1).join('\n') + '\n');
}

void tst_Board::midClipShotShowsAShortClip()
{
    // 0.4 s of clip: the picture that scripts/board.sh takes "during" playback shows it.
    const int count = 10;
    const QSize size(320, 240);
    QVERIFY(startWithClip("short", std::vector<cv::Mat>(count, halvesFrame(size, red, blue))));
    QVERIFY(run->clickOpen());
    const QImage during = run->shotMidClip(clipFrameCount(clips.filePath("short/test.AVI")));
    const QRect picture = boxOf(during, run->labelArea(), onRgb565(red), tolerance)
        | boxOf(during, run->labelArea(), onRgb565(blue), tolerance);
    QCOMPARE(picture.size(), size);
    verifyHalves(during, picture, red, blue);
    QVERIFY(run->waitForTraceToSettle(1000, 60000));
    QCOMPARE(run->trace(), traceLines(1, count + 1));
}

void tst_Board::showsEveryRowOfA422ClipInItsColour()
{
    // 4:2:2 keeps each row's own colour; a conversion that mixed rows would show some in the
    // wrong colour (dark red for the blue ones, with FFmpeg 5.1's swscale).
    const int count = 10;
    const QSize size(320, 240);
    const QString folder = clips.filePath("rows-422");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeEncodedClip(folder + "/test.AVI",
                             std::vector<cv::Mat>(count, rowsFrame(size, red, blue)),
                             "-c:v ffv1 -pix_fmt yuv422p"));
    run = std::make_unique<BoardPlayerRun>(*board, "/clips/rows-422");
    QString error;
    QVERIFY2(run->start(&error), qPrintable(error));
    // The whole picture, whatever its colours, at the label's left edge: what differs from
    // the empty label.
    const QRect label = run->labelArea();
    const QRgb empty = run->shot().pixel(label.center());
    QVERIFY(run->clickOpen());
    QImage shot;
    QRect picture;
    QVERIFY(shootUntil([&](const QImage &seen) {
        shot = seen;
        picture = QRect();
        for (int y = label.top(); y <= label.bottom(); ++y) {
            for (int x = label.left(); x <= label.right(); ++x) {
                if (!similar(seen.pixel(x, y), empty))
                    picture |= QRect(x, y, 1, 1);
            }
        }
        return picture.size() == size && picture.left() == label.left();
    }));
    // Each row close to its colour, as YUV leaves it (not exactly).
    QStringList wrong;
    int wrongRows = 0;
    for (int y = 0; y < size.height(); ++y) {
        bool rowRight = true;
        const QRgb wanted = onRgb565(y % 2 ? blue : red);
        for (const int x : {0, size.width() / 2, size.width() - 1}) {
            const QRgb seen = shot.pixel(picture.left() + x, picture.top() + y);
            if (similar(seen, wanted, 24))
                continue;
            rowRight = false;
            if (wrong.size() < 4) {
                wrong << QString("row %1 column %2: %3,%4,%5")
                             .arg(y)
                             .arg(x)
                             .arg(qRed(seen))
                             .arg(qGreen(seen))
                             .arg(qBlue(seen));
            }
        }
        wrongRows += rowRight ? 0 : 1;
    }
    QVERIFY2(
        wrong.isEmpty(),
        qPrintable(
            QString("%1 of %2 rows in the wrong colour, e.g. ").arg(wrongRows).arg(size.height())
            + wrong.join("; ")));
}

void tst_Board::showsYuvClipsInTheirColours_data()
{
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("left");
    QTest::addColumn<QRgb>("right");

    // Most clips are 4:2:0, in the limited range or, from cameras' MJPEG, the full one. An odd
    // size leaves a last column and row with chroma of their own; one colour throughout, since
    // the encoder blends that chroma with whatever lies beside it.
    const QString ffv1 = "-c:v ffv1 -pix_fmt yuv420p";
    QTest::newRow("FFV1 4:2:0 320x240") << ffv1 << QSize(320, 240) << red << blue;
    QTest::newRow("FFV1 4:2:0 321x241 odd size") << ffv1 << QSize(321, 241) << blue << blue;
    QTest::newRow("MJPEG full range 320x240")
        << "-c:v mjpeg -q:v 2" << QSize(320, 240) << red << blue;
}

void tst_Board::showsYuvClipsInTheirColours()
{
    QFETCH(QString, encoder);
    QFETCH(QSize, size);
    QFETCH(QRgb, left);
    QFETCH(QRgb, right);
    const int count = 30;
    const QString name = QString(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-");
    const QString folder = clips.filePath(name);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeEncodedClip(folder + "/test.AVI",
                             std::vector<cv::Mat>(count, halvesFrame(size, left, right)), encoder));
    run = std::make_unique<BoardPlayerRun>(*board, "/clips/" + name);
    QString error;
    QVERIFY2(run->start(&error), qPrintable(error));
    QVERIFY(run->clickOpen());

    // Close to each half's colour, as YUV leaves it, away from the edge between them (which
    // JPEG rings around) and out to the last column and row.
    const int near = 24;
    const QRect label = run->labelArea();
    QRect picture;
    QImage shot;
    QVERIFY2(shootUntil([&](const QImage &seen) {
                 shot = seen;
                 picture = boxOf(seen, label, onRgb565(left), near)
                     | boxOf(seen, label, onRgb565(right), near);
                 return picture.size() == size && picture.left() == label.left();
             }),
             qPrintable(QString("picture seen: %1x%2").arg(picture.width()).arg(picture.height())));
    const int half = size.width() / 2;
    for (const int y : {0, size.height() / 2, size.height() - 1}) {
        for (const int x : {0, half / 2, half + half / 2, size.width() - 1}) {
            // ffmpeg's encoder blends an odd-sized frame's corner chroma with black past it.
            if (size.width() % 2 && x == size.width() - 1 && y == size.height() - 1)
                continue;
            const QRgb seen = shot.pixel(picture.left() + x, picture.top() + y);
            QVERIFY2(similar(seen, onRgb565(x < half ? left : right), near),
                     qPrintable(QString("column %1 row %2: %3,%4,%5")
                                    .arg(x)
                                    .arg(y)
                                    .arg(qRed(seen))
                                    .arg(qGreen(seen))
                                    .arg(qBlue(seen))));
        }
    }
    QVERIFY(run->waitForTraceToSettle(1000, 60000));
    QCOMPARE(run->trace(), traceLines(1, count + 1));
}

void tst_Board::loadsFewSharedObjects()
{
    if (board->package() != "clipview-lean")
        QSKIP("the Debian-linked package loads Debian's OpenCV and its libraries");
    QVERIFY(startWithClip("shared-objects", distinctFrames(400, 64, 48)));
    QVERIFY(run->clickOpen());
    QVERIFY(run->waitForTrace(10, 60000));
    // Counted from /proc/PID/maps on the board while it plays, in the shape scripts read.
    const QString measured = run->measure();
    const QRegularExpressionMatch figures
        = QRegularExpression("^libraries (\\d+) mapped \\d+ KiB rss \\d+ KiB "
                             "pss \\d+ KiB private dirty \\d+ KiB clean \\d+ KiB$")
              .match(measured);
    QVERIFY2(figures.hasMatch(), qPrintable(measured));
    QVERIFY2(figures.captured(1).toInt() <= maxSharedObjects, qPrintable(measured));
}

void tst_Board::twoClicksPlayTwiceAsFastThenStop()
{
    const int count = 100;
    const std::vector<cv::Mat> clip = distinctFrames(count, 64, 48);
    qint64 spans[2] = {};
    for (int clicks = 1; clicks <= 2; ++clicks) {
        QVERIFY(startWithClip(QString("clicks-%1").arg(clicks), clip));
        for (int i = 0; i < clicks; ++i)
            QVERIFY(run->clickOpen());
        QVERIFY(run->waitForTrace(count + 1, 60000));
        // Forty periods without a line: every timer has stopped.
        QVERIFY(run->waitForTraceToSettle(1000, 30000));
        const int lines = int(run->trace().size());
        QVERIFY2(lines >= count + 1 && lines <= count + clicks, qPrintable(QString::number(lines)));
        // The board saw every line pass, and timed the first and the last by its own clock.
        QCOMPARE(run->boardTrace().lines, lines);
        spans[clicks - 1] = run->traceSpanMs();
        QVERIFY(run->stop() >= 0);
    }
    // Two timers share the clip: it takes about half as long, by the board's clock.
    QVERIFY2(spans[1] < spans[0] * 3 / 4,
             qPrintable(QString("one click %1 ms, two clicks %2 ms").arg(spans[0]).arg(spans[1])));
}

void tst_Board::powerOffEndsClipviewCleanly()
{
    const int count = 400;
    QVERIFY(startWithClip("power-off", distinctFrames(count, 64, 48)));
    QVERIFY(run->clickOpen());
    QVERIFY(run->waitForTrace(10, 60000));
    QString error;
    QVERIFY2(board->powerOff(&error), qPrintable(error));
    QVERIFY(!board->running());

    // Whole, numbered lines up to the end, fewer than a full playback, then a clean exit.
    const QStringList trace = run->trace();
    QVERIFY(trace.size() >= 10 && trace.size() <= count);
    QCOMPARE(trace, traceLines(1, int(trace.size())));
    QCOMPARE(run->exitStatus(), 0);
}

void tst_Board::plays640x480Mpeg4WholeOn64MBBoard()
{
    if (!boardFits(64))
        QSKIP("the board's kernel needs more memory than 64 MB");
    // A board of 64 MB, as small boards of this class have, booted by the driver of
    // scripts/board.sh: it plays a 640 x 480 MPEG-4 clip to its end, its standard output is
    // exactly the trace, and its picture from the middle of the clip shows the frames' colours.
    const int count = 25;
    const QString folder = clips.filePath("mpeg4-640x480");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeEncodedClip(folder + "/test.AVI",
                             std::vector<cv::Mat>(count, halvesFrame(QSize(640, 480), red, blue)),
                             "-c:v mpeg4 -q:v 2"));
    QString said;
    playThroughDriver(folder, {"-m", "64"}, count, &said);
    if (QTest::currentTestFailed())
        return;
    verifyStartFigures(said);

    // The label shows the frame's top left part: the red half whole across, then blue.
    const QImage during(folder + "/shots/during.png");
    QVERIFY(!during.isNull());
    const QRect redPart = boxOf(during, during.rect(), onRgb565(red), tolerance);
    const QRect bluePart = boxOf(during, during.rect(), onRgb565(blue), tolerance);
    QCOMPARE(redPart.width(), 320);
    QCOMPARE(bluePart.left(), redPart.right() + 1);
    QCOMPARE(bluePart.height(), redPart.height());
    QVERIFY(redPart.height() > 200 && bluePart.width() > 40);
    for (const int y : {16, redPart.height() / 2, redPart.height() - 17}) {
        for (const int x : {16, 160, 303})
            QVERIFY(similar(during.pixel(redPart.left() + x, redPart.top() + y), onRgb565(red),
                            tolerance));
        for (const int x : {16, bluePart.width() / 2, bluePart.width() - 17})
            QVERIFY(similar(during.pixel(bluePart.left() + x, bluePart.top() + y), onRgb565(blue),
                            tolerance));
    }
}

void tst_Board::midClipShotShowsTheMiddleFrameOn24MBBoard()
{
    if (!boardFits(24))
        QSKIP("the board's kernel needs more memory than 24 MB");
    // A board so short of memory that it reads code back from its disk as it plays, from a disk
    // that this machine serves slowly (150 reads a second): under sleep=off the board's clock
    // runs on to its next timers while it waits, and the trace pauses for seconds of the board's
    // time. Those waits are not quiet, so the picture "during" playback is still the middle one.
    const int count = 150;
    const QSize size(320, 240);
    const QString folder = clips.filePath("middle-24MB");
    QVERIFY(QDir().mkpath(folder));
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(solidFrame(size.width(), size.height(), asBgr(indexColour(i))));
    QVERIFY(writeClip(folder + "/test.AVI", frames));
    playThroughDriver(folder, {"-m", "24", "-set", "drive.root.throttling.iops-read=150"}, count);
    if (QTest::currentTestFailed())
        return;

    // Which frame covers a picture of the clip's size.
    const QImage during(folder + "/shots/during.png");
    QVERIFY(!during.isNull());
    int shown = -1;
    for (int i = 0; i < count && shown < 0; ++i) {
        if (boxOf(during, during.rect(), indexColour(i), tolerance).size() == size)
            shown = i;
    }
    // The middle frame, give or take two: line frames / 2 + 1 comes as the frame before it
    // shows, and on a board this slow the screen is painted up to a tick behind the trace.
    QVERIFY2(shown >= count / 2 - 2 && shown <= count / 2 + 2,
             qPrintable(QString("frame %1 of %2 shown (0 is the first)").arg(shown).arg(count)));
}

void tst_Board::refusesFramesTooLargeForASmallBoard_data()
{
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("frames");

    const QStringList lavfi {"-f", "lavfi", "-i"};
    QTest::newRow("4096x4096 FFV1")
        << lavfi + QStringList {"color=red:s=4096x4096:r=25", "-frames:v", "3", "-c:v", "ffv1"}
        << true << 3;
    QTest::newRow("15000x15000 JPEG") << lavfi
            + QStringList {"color=black:s=15000x15000",
                           "-frames:v",
                           "1",
                           "-c:v",
                           "mjpeg",
                           "-pix_fmt",
                           "yuvj420p",
                           "-f",
                           "image2"} << true
                                      << 1;
    QTest::newRow("1280x720 plays")
        << lavfi + QStringList {"testsrc=s=1280x720:r=25", "-frames:v", "25", "-c:v", "mpeg4"}
        << false << 25;
}

void tst_Board::refusesFramesTooLargeForASmallBoard()
{
    // A frame that does not fit in the board's memory is refused with one line on standard
    // error (the board's console), not the end of clipview or of the board: on 48 MB, or on
    // the least a board's generic kernel boots in (128 MB on virt, where the Debian-linked
    // program itself takes about 90).
    const int megabytes = std::max(48, board->smallestMemory());
    QFETCH(QStringList, make);
    QFETCH(bool, refused);
    QFETCH(int, frames);
    if (!smallBoard) {
        smallBoard = std::make_unique<EmulatedBoard>(boardImages());
        smallBoard->shareFolder(clips.path());
        smallBoard->addEmulatorArguments(QStringList {"-m", QString::number(megabytes)}
                                         + modelledCore);
        QString error;
        QVERIFY2(smallBoard->boot(&error, 600000), qPrintable(error));
    }
    QVERIFY2(smallBoard->alive(), "the small board did not survive the row before");
    const QString name = QString(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-");
    QVERIFY(QDir().mkpath(clips.filePath(name)));
    QVERIFY(ffmpegMakes(make << clips.filePath(name + "/test.AVI")));

    const int from = smallBoard->lineCount();
    BoardPlayerRun small(*smallBoard, "/clips/" + name);
    QString error;
    QVERIFY2(small.start(&error), qPrintable(error));
    QVERIFY(small.clickOpen());
    const bool played = small.waitForTrace(1, 120000) && small.waitForTraceToSettle(1000, 600000);
    QVERIFY2(smallBoard->kernelStop().isEmpty(),
             qPrintable("the board's kernel stopped: " + smallBoard->kernelStop()
                        + smallBoard->lastLines(12)));
    QVERIFY2(played, qPrintable("the trace never settled:" + smallBoard->lastLines(12)));
    const QStringList trace = small.trace();
    const int status = small.stop();
    // What clipview wrote to standard error: the console's lines that are neither the trace
    // nor the board's own.
    QStringList said;
    for (const QString &line : smallBoard->consoleLines(from)) {
        if (!line.trimmed().isEmpty() && !BoardPlayerRun::isTraceLine(line)
            && !line.startsWith("board: "))
            said << line;
    }
    QCOMPARE(status, 0);
    // Each of them tagged as clipview's own, which scripts/board.sh passes on as it came.
    for (const QString &line : said)
        QVERIFY2(!BoardPlayerRun::errorLine(line).isNull(), qPrintable("untagged: " + line));
    QCOMPARE(small.errors().size(), said.size());
    if (refused) {
        QVERIFY2(said.size() == 1, qPrintable("standard error: " + said.join(" | ")));
        QVERIFY2(small.errors().first().startsWith("test.AVI: "), qPrintable(said.first()));
        QVERIFY(trace.size() >= 1);
    } else {
        QVERIFY2(said.isEmpty(), qPrintable("standard error: " + said.join(" | ")));
        QCOMPARE(trace, traceLines(1, frames + 1));
    }
    if (qstrcmp(QTest::currentDataTag(), "1280x720 plays") == 0) {
        QVERIFY2(smallBoard->powerOff(&error), qPrintable(error));
        smallBoard.reset();
    }
}

void tst_Board::driverShowsWhatClipviewSays()
{
    // A clip refused for its size through scripts/board.sh's driver: clipview's own line
    // reaches the person as clipview wrote it, and standard output stays the trace alone.
    const QString folder = clips.filePath("refused");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(ffmpegMakes({"-f", "lavfi", "-i", "testsrc2=s=4100x4100", "-frames:v", "1", "-c:v",
                         "ffv1", folder + "/test.AVI"}));
    QProcess driver;
    driver.setWorkingDirectory(folder);
    driver.start(CLIPVIEW_BOARD_RUN,
                 QStringList {CLIPVIEW_BOARD_IMAGES, folder, folder + "/shots"} + modelledCore);
    QVERIFY(driver.waitForFinished(900000));
    const QString errors = QString::fromLocal8Bit(driver.readAllStandardError());
    QCOMPARE(QString::fromLocal8Bit(driver.readAllStandardOutput()), QString("1get frame\n"));
    const QStringList said = errors.split('\n').filter(QRegularExpression("^test\\.AVI: "));
    QVERIFY2(said.size() == 1 && said.first().startsWith("test.AVI: not opened: "),
             qPrintable("standard error: " + errors));
}

QTEST_GUILESS_MAIN(tst_Board)
#include "tst_board.moc"
