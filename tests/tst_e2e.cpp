// The built program under a real X server, driven by real clicks and judged by its pixels on
// the screen, its trace and its exit status.
#include "playbackprobe.h"
#include "playerrun.h"
#include "testclip.h"
#include "virtualdisplay.h"

#include <QtTest>

#include <map>
#include <memory>

namespace {

const QRgb red = qRgb(255, 0, 0);
const QRgb blue = qRgb(0, 0, 255);

std::vector<cv::Mat> repeated(const cv::Mat &frame, int count)
{
    return std::vector<cv::Mat>(size_t(count), frame);
}

// The screens the picture must show right on: true colour, and the 16-bit RGB565 of many
// boards' framebuffers.
const int screenDepths[] = {24, 16};

// True if `shown` is the frame's colour as a screen of `depth` bits can show it: exactly at 24
// bits, within the steps of 5 bits of red and blue and 6 of green at 16.
bool withinScreenPrecision(QRgb shown, const cv::Vec3b &bgr, int depth)
{
    const int redBlue = depth == 16 ? 7 : 0;
    const int green = depth == 16 ? 3 : 0;
    return qAbs(qRed(shown) - bgr[2]) <= redBlue && qAbs(qGreen(shown) - bgr[1]) <= green
        && qAbs(qBlue(shown) - bgr[0]) <= redBlue;
}

void addDepthRows()
{
    QTest::addColumn<int>("depth");
    for (const int depth : screenDepths)
        QTest::newRow(qPrintable(QString("%1-bit screen").arg(depth))) << depth;
}

} // namespace

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pureColoursShowTrueThenBlank_data();
    void pureColoursShowTrueThenBlank();
    void everyPixelWithinScreenPrecision_data();
    void everyPixelWithinScreenPrecision();
    void oddWidthHalvesLandInPlace();
    void missingFileOneLinePerClick();
    void twoClicksTraceStopsGrowing();
    void closingMidPlaybackEndsCleanly();
    void headlessRunShowsMidClipAndPrintsOnlyTheTrace();
    void headlessRunShowsWhatTheProgramSays();

private:
    bool startWithClip(const std::vector<cv::Mat> &frames, int depth = 24);
    bool start(int depth = 24);
    // Shoots the window until `seen` holds for a shot, for up to `timeoutMs`.
    template<typename Check>
    bool shootUntil(Check seen, int timeoutMs = 30000);
    bool labelIsBlank(const QImage &shot) const;

    std::map<int, VirtualDisplay> displays; // by screen depth
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<PlayerRun> run;
};

void tst_EndToEnd::initTestCase()
{
    if (VirtualDisplay::serverProgram().isEmpty())
        QSKIP("Xvfb is not installed");
    for (const int depth : screenDepths) {
        QString error;
        QVERIFY2(displays[depth].start(&error, depth), qPrintable(error));
    }
}

void tst_EndToEnd::init()
{
    folder = std::make_unique<QTemporaryDir>();
}

void tst_EndToEnd::cleanup()
{
    run.reset();
    folder.reset();
}

bool tst_EndToEnd::startWithClip(const std::vector<cv::Mat> &frames, int depth)
{
    return writeClip(folder->filePath("test.AVI"), frames) && start(depth);
}

bool tst_EndToEnd::start(int depth)
{
    run = std::make_unique<PlayerRun>(displays.at(depth), CLIPVIEW_BINARY, folder->path());
    QString error;
    if (!run->start(&error))
        qWarning().noquote() << error;
    return error.isEmpty();
}

template<typename Check>
bool tst_EndToEnd::shootUntil(Check seen, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (seen(run->shot()))
            return true;
        QThread::msleep(10); // leave the program and the server their share of the cores
    }
    return false;
}

bool tst_EndToEnd::labelIsBlank(const QImage &shot) const
{
    return boxOfForeground(shot, run->labelArea()).isNull();
}

void tst_EndToEnd::pureColoursShowTrueThenBlank_data()
{
    addDepthRows();
}

void tst_EndToEnd::pureColoursShowTrueThenBlank()
{
    QFETCH(int, depth);
    const int perColour = 40;
    std::vector<cv::Mat> frames = repeated(solidFrame(320, 240, cv::Scalar(255, 0, 0)), perColour);
    const std::vector<cv::Mat> reds
        = repeated(solidFrame(320, 240, cv::Scalar(0, 0, 255)), perColour);
    frames.insert(frames.end(), reds.begin(), reds.end());
    QVERIFY(startWithClip(frames, depth));
    QVERIFY(run->clickOpen());

    // The picture is the frame's size, left in the label, wholly inside it.
    const QRect label = run->labelArea();
    const auto pictureIn = [label](QRgb colour) {
        return [label, colour](const QImage &shot) {
            const QRect box = boxOf(shot, label, colour);
            return box.size() == QSize(320, 240) && box.left() == label.left();
        };
    };
    QVERIFY2(shootUntil(pictureIn(blue)), "never saw the blue frames in blue");
    QVERIFY2(shootUntil(pictureIn(red)), "never saw the red frames in red");

    QVERIFY(run->waitForTrace(2 * perColour + 1, 30000));
    QVERIFY(run->waitForTraceToSettle(300, 30000));
    QCOMPARE(run->trace().size(), 2 * perColour + 1);
    QCOMPARE(run->trace().last(), QString::number(2 * perColour + 1) + "get frame");
    QVERIFY(shootUntil([this](const QImage &shot) { return labelIsBlank(shot); }, 5000));
    QCOMPARE(run->close(), 0);
}

void tst_EndToEnd::everyPixelWithinScreenPrecision_data()
{
    addDepthRows();
}

void tst_EndToEnd::everyPixelWithinScreenPrecision()
{
    QFETCH(int, depth);
    // Blue runs through every value across, green down; an odd size, shown whole.
    const cv::Mat frame = coordinateFrame(321, 241, 200);
    QVERIFY(startWithClip(repeated(frame, 80), depth));
    QVERIFY(run->clickOpen());

    const QRect label = run->labelArea();
    QString mismatch = "never saw the frame";
    const auto wholeAndTrue = [&](const QImage &shot) {
        // The picture's corner is where the frame's top-left colour first shows.
        const cv::Vec3b corner = frame.at<cv::Vec3b>(0, 0);
        const QPoint origin = boxOf(shot, label, qRgb(corner[2], corner[1], corner[0])).topLeft();
        if (!label.contains(QRect(origin, QSize(frame.cols, frame.rows))))
            return false;
        for (int y = 0; y < frame.rows; ++y) {
            for (int x = 0; x < frame.cols; ++x) {
                const QRgb shown = shot.pixel(origin + QPoint(x, y));
                if (!withinScreenPrecision(shown, frame.at<cv::Vec3b>(y, x), depth)) {
                    mismatch = QString("pixel %1,%2 shows %3").arg(x).arg(y).arg(shown, 8, 16);
                    return false;
                }
            }
        }
        return true;
    };
    QVERIFY2(shootUntil(wholeAndTrue), qPrintable(mismatch));
    QCOMPARE(run->close(), 0);
}

void tst_EndToEnd::oddWidthHalvesLandInPlace()
{
    QVERIFY(startWithClip(repeated(splitFrame(321, 241), 40)));
    QVERIFY(run->clickOpen());

    QRect picture;
    const QRect label = run->labelArea();
    QVERIFY(shootUntil([&](const QImage &shot) {
        picture = boxOf(shot, label, red) | boxOf(shot, label, blue);
        return picture.size() == QSize(321, 241);
    }));
    const QImage shot = run->shot();
    for (const int y : {picture.top(), picture.bottom()}) {
        for (const int x : {0, 80, 159})
            QVERIFY2(similar(shot.pixel(picture.left() + x, y), red),
                     qPrintable(QString::number(y)));
        for (const int x : {161, 240, 320})
            QVERIFY2(similar(shot.pixel(picture.left() + x, y), blue),
                     qPrintable(QString::number(y)));
    }
    QCOMPARE(run->close(), 0);
}

void tst_EndToEnd::missingFileOneLinePerClick()
{
    QVERIFY(start());
    for (int clicks = 1; clicks <= 2; ++clicks) {
        QVERIFY(run->clickOpen());
        QVERIFY(run->waitForTrace(clicks, 30000));
        QVERIFY(run->waitForTraceToSettle(300, 30000));
        QCOMPARE(run->trace().size(), clicks);
    }
    QVERIFY(shootUntil([this](const QImage &shot) { return labelIsBlank(shot); }, 5000));
    QCOMPARE(run->close(), 0);
}

void tst_EndToEnd::twoClicksTraceStopsGrowing()
{
    const int count = 100;
    QVERIFY(startWithClip(distinctFrames(count, 64, 48)));
    QVERIFY(run->clickOpen());
    QVERIFY(run->clickOpen());
    QVERIFY(run->waitForTrace(count + 1, 60000));
    // Forty periods without a line: both timers have stopped.
    QVERIFY(run->waitForTraceToSettle(1000, 30000));
    const int lines = int(run->trace().size());
    QVERIFY2(lines == count + 1 || lines == count + 2, qPrintable(QString::number(lines)));
    QCOMPARE(run->close(), 0);
}

void tst_EndToEnd::closingMidPlaybackEndsCleanly()
{
    const int count = 400;
    QVERIFY(startWithClip(distinctFrames(count, 64, 48)));
    QVERIFY(run->clickOpen());
    QVERIFY(run->waitForTrace(10, 30000));
    QCOMPARE(run->close(), 0);

    // Everything the program wrote came before it exited: whole, numbered lines, and fewer
    // than a full playback.
    const QStringList trace = run->trace();
    QVERIFY(trace.size() >= 10 && trace.size() <= count);
    for (int i = 0; i < trace.size(); ++i)
        QCOMPARE(trace[i], QString::number(i + 1) + "get frame");
}

void tst_EndToEnd::headlessRunShowsMidClipAndPrintsOnlyTheTrace()
{
    // What scripts/run.sh runs without a display, on a clip of 0.4 s: its picture in the
    // middle of the clip shows a frame, and its standard output is the trace and nothing else.
    const int count = 10;
    QVERIFY(writeClip(folder->filePath("test.AVI"), repeated(splitFrame(320, 240), count)));
    QProcess driver;
    driver.setWorkingDirectory(folder->path());
    driver.start(CLIPVIEW_HEADLESS_RUN, {CLIPVIEW_BINARY, "shots"});
    QVERIFY(driver.waitForFinished(120000));
    QCOMPARE(driver.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(driver.readAllStandardOutput()),
             traceLines(1, count + 1).join('\n') + '\n');
    QVERIFY(driver.readAllStandardError().contains("Trace lines written: 11"));

    const QImage during(folder->filePath("shots/during.png"));
    QVERIFY(!during.isNull());
    const QRect shown
        = boxOf(during, during.rect(), red, 0) | boxOf(during, during.rect(), blue, 0);
    QCOMPARE(shown.size(), QSize(320, 240));
    for (const int y : {shown.top() + 8, shown.center().y(), shown.bottom() - 8}) {
        for (const int x : {8, 80, 150})
            QCOMPARE(during.pixel(shown.left() + x, y), red);
        for (const int x : {170, 240, 311})
            QCOMPARE(during.pixel(shown.left() + x, y), blue);
    }
}

void tst_EndToEnd::headlessRunShowsWhatTheProgramSays()
{
    // A clip refused for its size: the person who ran scripts/run.sh without a display sees the
    // program's own line, while standard output stays the trace alone.
    QVERIFY(writePatternClip(folder->filePath("test.AVI"), 4100, 4100, 1, "ffv1"));
    QProcess driver;
    driver.setWorkingDirectory(folder->path());
    driver.start(CLIPVIEW_HEADLESS_RUN, {CLIPVIEW_BINARY, "shots"});
    QVERIFY(driver.waitForFinished(120000));
    const QString errors = QString::fromLocal8Bit(driver.readAllStandardError());
    QCOMPARE(driver.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(driver.readAllStandardOutput()),
             traceLines(1, 1).join('\n') + '\n');
    const QStringList said = errors.split('\n').filter(QRegularExpression("^test\\.AVI: "));
    QVERIFY2(said.size() == 1 && said.first().startsWith("test.AVI: not opened: "),
             qPrintable("standard error: " + errors));
}

QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_e2e.moc"
