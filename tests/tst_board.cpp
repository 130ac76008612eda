// clipview installed from its package on the emulated ARM926 board: drawn by Qt's linuxfb on a
// 16-bit framebuffer, clicked through a USB tablet, its trace read from the serial console,
// ended by the board's power-off. One boot serves every case.
#include "boardplayerrun.h"
#include "emulatedboard.h"
#include "playbackprobe.h"
#include "screenpixels.h"
#include "testclip.h"

#include <QtTest>

#include <memory>

namespace {

const QRgb red = qRgb(255, 0, 0);
const QRgb blue = qRgb(0, 0, 255);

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

// A frame whose left half (width / 2 columns) is `left` and the rest `right`.
cv::Mat halvesFrame(const QSize &size, QRgb left, QRgb right)
{
    cv::Mat frame = solidFrame(size.width(), size.height(), asBgr(right));
    frame.colRange(0, size.width() / 2).setTo(asBgr(left));
    return frame;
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
    void twoClicksPlayTwiceAsFastThenStop();
    void powerOffEndsClipviewCleanly();

private:
    // Starts clipview in a new folder of the share, holding `frames` as its test.AVI if any.
    bool startWithClip(const QString &name, const std::vector<cv::Mat> &frames);
    template<typename Check>
    bool shootUntil(Check seen, int timeoutMs = 60000);
    bool labelIsBlank(const QImage &shot) const;

    QTemporaryDir clips;
    std::unique_ptr<EmulatedBoard> board;
    std::unique_ptr<BoardPlayerRun> run;
};

void tst_Board::initTestCase()
{
    if (EmulatedBoard::emulatorProgram().isEmpty())
        QSKIP("qemu-system-arm is not installed");
    QVERIFY(clips.isValid());
    board = std::make_unique<EmulatedBoard>(CLIPVIEW_BOARD_IMAGES);
    board->shareFolder(clips.path());
    // CLIPVIEW_BOARD_CONSOLE=1 shows the board's console as the cases run.
    if (qEnvironmentVariableIntValue("CLIPVIEW_BOARD_CONSOLE"))
        board->echoConsole([](const QString &line) { qInfo().noquote() << "board|" << line; });
    QString error;
    QVERIFY2(board->boot(&error), qPrintable(error));
}

void tst_Board::cleanup()
{
    // A case that failed half-way leaves its program running; the next case needs the screen.
    if (run && run->exitStatus() < 0 && board->running())
        run->stop();
    run.reset();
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
                picture = boxOf(shot, label, onRgb565(left), 0)
                    | boxOf(shot, label, onRgb565(right), 0);
                return picture.size() == size && picture.left() == label.left();
            }),
            qPrintable(QString("picture seen: %1x%2").arg(picture.width()).arg(picture.height())));
        const QImage shot = run->shot();
        const int half = size.width() / 2;
        for (const int y : {picture.top(), picture.center().y(), picture.bottom()}) {
            for (const int x : {0, half / 2, half - 1})
                QCOMPARE(shot.pixel(picture.left() + x, y), onRgb565(left));
            for (const int x : {half, half + half / 2, size.width() - 1})
                QCOMPARE(shot.pixel(picture.left() + x, y), onRgb565(right));
        }
    }

    // N frames, N + 1 lines: the last tick finds the end and blanks the picture.
    QVERIFY(run->waitForTrace(frames + 1, 60000));
    QVERIFY(run->waitForTraceToSettle(1000, 60000));
    QCOMPARE(run->trace(), traceLines(1, frames + 1));
    QVERIFY(shootUntil([this](const QImage &shot) { return labelIsBlank(shot); }, 10000));
    QCOMPARE(run->exitStatus(), -1); // still running: no crash at the end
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
        spans[clicks - 1] = run->traceSpanMs();
        QVERIFY(run->stop() >= 0);
    }
    // Two timers share the clip: it takes about half as long, by the console's clock.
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

QTEST_GUILESS_MAIN(tst_Board)
#include "tst_board.moc"
