// Playing "test.AVI": the trace, the pictures in the label, the end of the stream, the timers.
#include "mainwindow.h"
#include "playbackprobe.h"
#include "testclip.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

#include <memory>

Q_DECLARE_METATYPE(std::vector<cv::Mat>)

class tst_Playback : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsEveryFrameThenBlank_data();
    void showsEveryFrameThenBlank();
    void showsEveryRowOf422ClipInItsColour_data();
    void showsEveryRowOf422ClipInItsColour();
    void pictureIsUnscaledAndClippedToLabel_data();
    void pictureIsUnscaledAndClippedToLabel();
    void missingFileEndsEachClickAtItsFirstTick();
    void twoClicksAdvanceTogetherAndBothStop();
    void clickAfterTheEndTicksOnce();
    void closingWhilePlayingDestroysTheTimers();

private:
    // Lossless FFV1 unless `encoder` gives ffmpeg's output options.
    bool writeTestClip(const std::vector<cv::Mat> &frames, const QString &encoder = QString());
    // Presses "open" and returns the timer that the press started.
    QTimer *clickOpen();
    // Keeps what the label holds after each tick of `timer`.
    void recordEachTick(QTimer *timer);
    bool allTimersStopped() const;

    std::unique_ptr<QTemporaryDir> folder;
    QString previousFolder;
    std::unique_ptr<TraceCapture> trace;
    std::unique_ptr<MainWindow> window;
    QLabel *label = nullptr;
    // The label's pixmaps as they were after each tick, kept until the test looks at them:
    // a later tick must not change what an earlier pixmap holds.
    QList<QPixmap> shownAfterTick;
    QList<QTimer *> tickSources;
    int kBefore = 0;
};

void tst_Playback::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder->path()));
    shownAfterTick.clear();
    tickSources.clear();
    trace = std::make_unique<TraceCapture>();
    kBefore = k;
}

void tst_Playback::cleanup()
{
    window.reset();
    trace.reset();
    av_force_cpu_flags(-1); // as detected again
    QDir::setCurrent(previousFolder);
    folder.reset();
}

bool tst_Playback::writeTestClip(const std::vector<cv::Mat> &frames, const QString &encoder)
{
    const QString path = folder->filePath("test.AVI");
    return encoder.isEmpty() ? writeClip(path, frames) : writeEncodedClip(path, frames, encoder);
}

QTimer *tst_Playback::clickOpen()
{
    if (!window) {
        window = std::make_unique<MainWindow>();
        label = window->findChild<QLabel *>("label");
        window->show();
    }
    const auto before = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    window->findChild<QPushButton *>("pushButton")->click();
    const auto after = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    for (QTimer *timer : after) {
        if (!before.contains(timer))
            return timer;
    }
    return nullptr;
}

void tst_Playback::recordEachTick(QTimer *timer)
{
    // Connected after the window's own connection, so this runs right after its tick.
    connect(timer, &QTimer::timeout, this, [this, timer] {
        shownAfterTick << shownPixmap(label);
        tickSources << timer;
    });
}

bool tst_Playback::allTimersStopped() const
{
    const auto timers = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    return std::none_of(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); });
}

void tst_Playback::showsEveryFrameThenBlank_data()
{
    QTest::addColumn<std::vector<cv::Mat>>("frames");
    QTest::addColumn<QColor>("firstFrameColour"); // invalid where the frame is not one colour
    QTest::addColumn<qint64>("fileSize");         // 0: as written, else padded to that size
    QTest::addColumn<QString>("decoder");         // FFmpeg's, for a clip not in FFV1
    QTest::addColumn<QString>("encoder");         // ffmpeg's output options; empty: FFV1
    QTest::addColumn<int>("tolerance");           // per channel, for a lossy codec

    const QString ffv1;
    QTest::newRow("5 distinct 320x240")
        << distinctFrames(5, 320, 240) << QColor() << qint64(0) << ffv1 << ffv1 << 0;
    QTest::newRow("pure blue, pure red")
        << std::vector<cv::Mat> {solidFrame(320, 240, cv::Scalar(255, 0, 0)),
                                 solidFrame(320, 240, cv::Scalar(0, 0, 255))}
        << QColor(Qt::blue) << qint64(0) << ffv1 << ffv1 << 0;
    QTest::newRow("pure red first")
        << std::vector<cv::Mat> {solidFrame(64, 48, cv::Scalar(0, 0, 255))} << QColor(Qt::red)
        << qint64(0) << ffv1 << ffv1 << 0;
    QTest::newRow("321x241 odd width")
        << distinctFrames(3, 321, 241) << QColor() << qint64(0) << ffv1 << ffv1 << 0;
    QTest::newRow("1280x720 larger than the label")
        << distinctFrames(2, 1280, 720) << QColor() << qint64(0) << ffv1 << ffv1 << 0;
    // Past 2 GiB a 32-bit board reads the file only through 64-bit file offsets.
    QTest::newRow("3 distinct 64x48 in a file of 2 GiB + 1 MiB")
        << distinctFrames(3, 64, 48) << QColor() << (qint64(2049) << 20) << ffv1 << ffv1 << 0;

    // What FLV, ASF and MOV files usually hold, and the lossless codecs of screen recorders.
    // Lossy ones carry flat colours, which they keep within a few levels.
    const std::vector<cv::Mat> flat {solidFrame(320, 240, cv::Scalar(40, 160, 220)),
                                     solidFrame(320, 240, cv::Scalar(200, 60, 30)),
                                     solidFrame(320, 240, cv::Scalar(90, 200, 120))};
    QTest::newRow("FLV1 (Sorenson H.263) in FLV") << flat << QColor() << qint64(0) << "flv"
                                                  << "-c:v flv -q:v 2 -f flv" << 6;
    QTest::newRow("WMV1 in ASF") << flat << QColor() << qint64(0) << "wmv1"
                                 << "-c:v wmv1 -q:v 2 -f asf" << 6;
    QTest::newRow("WMV2 in ASF") << flat << QColor() << qint64(0) << "wmv2"
                                 << "-c:v wmv2 -q:v 2 -f asf" << 6;
    QTest::newRow("QuickTime RLE in MOV")
        << distinctFrames(3, 320, 240) << QColor() << qint64(0) << "qtrle"
        << "-c:v qtrle -f mov" << 0;
    QTest::newRow("UtVideo in AVI")
        << distinctFrames(3, 320, 240) << QColor() << qint64(0) << "utvideo"
        << "-c:v utvideo -pix_fmt gbrp -f avi" << 0;
    QTest::newRow("ZMBV in AVI") << distinctFrames(3, 320, 240) << QColor() << qint64(0) << "zmbv"
                                 << "-c:v zmbv -pix_fmt bgr0 -f avi" << 0;
}

void tst_Playback::showsEveryFrameThenBlank()
{
    QFETCH(std::vector<cv::Mat>, frames);
    QFETCH(QColor, firstFrameColour);
    QFETCH(qint64, fileSize);
    QFETCH(QString, decoder);
    QFETCH(QString, encoder);
    QFETCH(int, tolerance);
    if (!decoder.isEmpty() && !avcodec_find_decoder_by_name(decoder.toLatin1().constData())) {
#ifdef CLIPVIEW_LEAN_BUILD
        QFAIL(qPrintable("the lean build's FFmpeg has no " + decoder + " decoder"));
#else
        QSKIP(qPrintable("this FFmpeg has no " + decoder + " decoder"));
#endif
    }
    QVERIFY(writeTestClip(frames, encoder));
    if (fileSize > 0) {
        QVERIFY(padAviClip("test.AVI", fileSize));
        QCOMPARE(QFileInfo("test.AVI").size(), fileSize);
    }
    const int count = int(frames.size());

    recordEachTick(clickOpen());
    QTRY_COMPARE(trace->lineCount(), count + 1);
    QVERIFY(allTimersStopped());
    QCOMPARE(trace->lines(), traceLines(kBefore + 1, kBefore + count + 1));

    QCOMPARE(shownAfterTick.size(), count + 1);
    for (int i = 0; i < count; ++i) {
        const QString difference
            = differenceFromFrame(shownAfterTick[i].toImage(), frames[size_t(i)], tolerance);
        QVERIFY2(difference.isEmpty(), qPrintable(QString("frame %1: %2").arg(i).arg(difference)));
    }
    if (firstFrameColour.isValid()) {
        const QImage first = shownAfterTick.first().toImage();
        QCOMPARE(first.pixelColor(first.width() / 2, first.height() / 2), firstFrameColour);
    }
    QVERIFY(shownAfterTick.last().isNull());
    QVERIFY(shownImage(label).isNull());
    QVERIFY(label->text().isEmpty());
}

namespace {

// Rows alternately red and blue, the first red in even frames and blue in odd ones: a picture
// whose chroma changes from each row to the next, which 4:2:2 keeps and 4:2:0 cannot.
std::vector<cv::Mat> alternateRowFrames(int count, int width, int height)
{
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame = solidFrame(width, height, cv::Scalar(255, 0, 0));
        for (int y = i % 2; y < height; y += 2)
            frame.row(y).setTo(cv::Scalar(0, 0, 255));
        frames.push_back(frame);
    }
    return frames;
}

} // namespace

void tst_Playback::showsEveryRowOf422ClipInItsColour_data()
{
    QTest::addColumn<QString>("decoder");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<bool>("plainCpu"); // as on a core without SIMD converters, like the boards'

    const std::pair<const char *, const char *> codecs[] = {
        {"mjpeg", "-c:v mjpeg -q:v 2 -pix_fmt yuvj422p -f avi"},
        {"h264", "-c:v libx264 -qp 10 -pix_fmt yuv422p -f avi"},
        {"huffyuv", "-c:v huffyuv -pix_fmt yuv422p -f avi"},
        {"mpeg2video", "-c:v mpeg2video -q:v 2 -pix_fmt yuv422p -f avi"},
        {"ffv1", "-c:v ffv1 -pix_fmt yuv422p -f avi"},
    };
    for (const auto &[decoder, encoder] : codecs) {
        QTest::addRow("%s", decoder) << decoder << encoder << false;
        QTest::addRow("%s, plain CPU", decoder) << decoder << encoder << true;
    }
}

void tst_Playback::showsEveryRowOf422ClipInItsColour()
{
    QFETCH(QString, decoder);
    QFETCH(QString, encoder);
    QFETCH(bool, plainCpu);
    if (!avcodec_find_decoder_by_name(decoder.toLatin1().constData()))
        QFAIL(qPrintable("this FFmpeg has no " + decoder + " decoder"));
    const std::vector<cv::Mat> frames = alternateRowFrames(2, 320, 240);
    QVERIFY(writeTestClip(frames, encoder));
    if (plainCpu)
        av_force_cpu_flags(0);

    recordEachTick(clickOpen());
    QTRY_COMPARE(trace->lineCount(), int(frames.size()) + 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Within the few levels that the codecs and the conversions' rounding take.
        const QString difference
            = differenceFromFrame(shownAfterTick[int(i)].toImage(), frames[i], 8);
        QVERIFY2(difference.isEmpty(), qPrintable(QString("frame %1: %2").arg(i).arg(difference)));
    }
}

void tst_Playback::pictureIsUnscaledAndClippedToLabel_data()
{
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<QSize>("visible");
    QTest::newRow("320x240 shown whole") << QSize(320, 240) << QSize(320, 240);
    QTest::newRow("1280x720 clipped") << QSize(1280, 720) << QSize(391, 281);
}

void tst_Playback::pictureIsUnscaledAndClippedToLabel()
{
    QFETCH(QSize, frameSize);
    QFETCH(QSize, visible);
    QVERIFY(writeTestClip({coordinateFrame(frameSize.width(), frameSize.height())}));
    QTimer *timer = clickOpen();
    // Hold the first frame in the label, however slowly this runs.
    connect(timer, &QTimer::timeout, timer, &QTimer::stop);
    QTRY_VERIFY(!timer->isActive());
    QCOMPARE(trace->lineCount(), 1);
    QCOMPARE(label->size(), QSize(391, 281));

    // Each pixel of the label that shows the picture must be the frame's pixel at one offset.
    const QImage rendered = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QPoint offset(-1, -1);
    int pictureArea = 0;
    for (int y = 0; y < rendered.height(); ++y) {
        for (int x = 0; x < rendered.width(); ++x) {
            const QRgb rgb = rendered.pixel(x, y);
            const cv::Point at = coordinateOf(qRed(rgb), qGreen(rgb), qBlue(rgb));
            if (at.x >= frameSize.width() || at.y >= frameSize.height() || at.x < 0 || at.y < 0)
                continue;
            if (offset == QPoint(-1, -1))
                offset = QPoint(at.x - x, at.y - y);
            QCOMPARE(QPoint(at.x - x, at.y - y), offset);
            ++pictureArea;
        }
    }
    QCOMPARE(pictureArea, visible.width() * visible.height());
    QCOMPARE(offset.x(), 0); // the label's default alignment is to the left
}

void tst_Playback::missingFileEndsEachClickAtItsFirstTick()
{
    // A timer that stopped for good is freed.
    QPointer<QTimer> first = clickOpen();
    recordEachTick(first);
    QTRY_COMPARE(trace->lineCount(), 1);
    QVERIFY(!first || !first->isActive());
    QVERIFY(label->text().isEmpty());
    QVERIFY(shownImage(label).isNull());

    QTimer *second = clickOpen();
    recordEachTick(second);
    QTRY_COMPARE(trace->lineCount(), 2);
    QVERIFY(allTimersStopped());
    QCOMPARE(trace->lines(), traceLines(kBefore + 1, kBefore + 2));
    QVERIFY(shownImage(label).isNull());
}

void tst_Playback::twoClicksAdvanceTogetherAndBothStop()
{
    const int count = 20;
    const std::vector<cv::Mat> frames = distinctFrames(count, 64, 48);
    QVERIFY(writeTestClip(frames));
    QTimer *older = clickOpen();
    QTimer *newer = clickOpen();
    recordEachTick(older);
    recordEachTick(newer);

    QTRY_VERIFY(allTimersStopped());
    // Each timer that ticks after the end writes one more line.
    const int lines = trace->lineCount();
    QVERIFY2(lines == count + 1 || lines == count + 2, qPrintable(QString::number(lines)));
    QCOMPARE(trace->lines(), traceLines(kBefore + 1, kBefore + lines));
    for (int i = 0; i < count; ++i)
        QVERIFY2(differenceFromFrame(shownAfterTick[i].toImage(), frames[size_t(i)]).isEmpty(),
                 qPrintable(QString("tick %1 did not show frame %1").arg(i)));
    QVERIFY(tickSources.mid(0, count).count(older) >= count / 4);
    QVERIFY(tickSources.mid(0, count).count(newer) >= count / 4);
    QVERIFY(shownImage(label).isNull());
}

void tst_Playback::clickAfterTheEndTicksOnce()
{
    QVERIFY(writeTestClip(distinctFrames(3, 32, 24)));
    clickOpen();
    QTRY_VERIFY(allTimersStopped());
    QCOMPARE(trace->lineCount(), 4);

    QPointer<QTimer> late = clickOpen();
    QTRY_VERIFY(!late || !late->isActive());
    QCOMPARE(trace->lines(), traceLines(kBefore + 1, kBefore + 5));
    QVERIFY(shownImage(label).isNull());
}

void tst_Playback::closingWhilePlayingDestroysTheTimers()
{
    QVERIFY(writeTestClip(distinctFrames(200, 32, 24)));
    QPointer<QTimer> timer = clickOpen();
    QTRY_VERIFY(trace->lineCount() >= 3);
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(timer->isActive()); // closing only hides; the window's end stops playback
    window.reset();
    QVERIFY(timer.isNull());
    const int ticks = k;
    QCoreApplication::processEvents();
    QCOMPARE(k, ticks);
}

QTEST_MAIN(tst_Playback)
#include "tst_playback.moc"
