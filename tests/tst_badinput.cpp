// What users put on a board: missing, broken, cut-short, huge and tiny files, frantic clicks
// and closes at any moment. Nothing may crash, hang, leak or read outside a buffer.
#include "mainwindow.h"
#include "playbackprobe.h"
#include "residentmemory.h"
#include "testclip.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <opencv2/videoio.hpp>

#include <unistd.h>

#include <memory>

namespace {

// What the capture itself delivers from the file, as the window will open it.
int framesDelivered(const QString &path)
{
    cv::VideoCapture capture(path.toStdString());
    cv::Mat frame;
    int frames = 0;
    for (capture >> frame; frame.data; capture >> frame)
        ++frames;
    return frames;
}

bool truncateCopy(const QString &from, const QString &to, qint64 size)
{
    QFile source(from);
    QFile target(to);
    return source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly)
        && target.write(source.read(size)) == size;
}

bool underMemoryChecker()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return qEnvironmentVariableIsSet("CLIPVIEW_UNDER_VALGRIND");
#endif
}

} // namespace

class tst_BadInput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void survivesTheFile_data();
    void survivesTheFile();
    void fiftyClicksAllTimersStop();
    void closingAtRandomMoments();
    void longPlaybackKeepsMemoryFlat();
    void shortPlaybackThenClose();

private:
    QString clipPath() const { return folder->filePath("test.AVI"); }
    void makeWindow();
    void clickOpen() { window->findChild<QPushButton *>("pushButton")->click(); }
    bool allTimersStopped() const;
    // Closes the window from inside the event loop, as a user would, and returns its result.
    int closeFromEventLoop(int afterMs = 0);

    std::unique_ptr<QTemporaryDir> folder;
    QString previousFolder;
    std::unique_ptr<TraceCapture> trace;
    std::unique_ptr<MainWindow> window;
    QLabel *label = nullptr;
};

void tst_BadInput::init()
{
    folder = std::make_unique<QTemporaryDir>();
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder->path()));
    trace = std::make_unique<TraceCapture>();
}

void tst_BadInput::cleanup()
{
    window.reset();
    trace.reset();
    QDir::setCurrent(previousFolder);
    QFile::setPermissions(clipPath(), QFile::ReadOwner | QFile::WriteOwner);
    folder.reset();
}

void tst_BadInput::makeWindow()
{
    window = std::make_unique<MainWindow>();
    label = window->findChild<QLabel *>("label");
    window->show();
}

bool tst_BadInput::allTimersStopped() const
{
    const auto timers = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    return std::none_of(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); });
}

int tst_BadInput::closeFromEventLoop(int afterMs)
{
    QTimer::singleShot(afterMs, window.get(), &QWidget::close);
    return QApplication::exec();
}

void tst_BadInput::survivesTheFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("leastFrames"); // that the capture must still deliver

    QTest::newRow("no file") << "none" << 0;
    QTest::newRow("empty file") << "empty" << 0;
    QTest::newRow("random bytes") << "random" << 0;
    QTest::newRow("cut to a tenth") << "cut 0.1" << 1;
    QTest::newRow("cut to a half") << "cut 0.5" << 10;
    QTest::newRow("all but the last KiB") << "cut -1024" << 30;
    QTest::newRow("a directory named test.AVI") << "directory" << 0;
    QTest::newRow("no read permission") << "unreadable" << 0;
    QTest::newRow("1x1 clip") << "1x1" << 5;
    QTest::newRow("1920x1080 clip") << "1920x1080" << 3;
}

void tst_BadInput::survivesTheFile()
{
    QFETCH(QString, kind);
    QFETCH(int, leastFrames);

    if (kind == "empty") {
        QVERIFY(QFile(clipPath()).open(QIODevice::WriteOnly));
    } else if (kind == "random") {
        QFile file(clipPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(20261222);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        file.write(bytes);
    } else if (kind.startsWith("cut")) {
        const QString whole = folder->filePath("whole.avi");
        QVERIFY(writePatternClip(whole, 160, 120, 40));
        const qint64 size = QFileInfo(whole).size();
        const double cut = kind.section(' ', 1).toDouble();
        QVERIFY(truncateCopy(whole, clipPath(), cut < 0 ? size + qint64(cut) : qint64(size * cut)));
    } else if (kind == "directory") {
        QVERIFY(QDir(folder->path()).mkdir("test.AVI"));
    } else if (kind == "unreadable") {
        if (geteuid() == 0)
            QSKIP("root reads any file, so this row cannot be made here");
        QVERIFY(writePatternClip(clipPath(), 64, 48, 5));
        QVERIFY(QFile::setPermissions(clipPath(), QFile::WriteOwner));
    } else if (kind == "1x1") {
        QVERIFY(writeClip(clipPath(), distinctFrames(5, 1, 1)));
    } else if (kind == "1920x1080") {
        QVERIFY(writePatternClip(clipPath(), 1920, 1080, 3));
    }
    const int delivered = framesDelivered(clipPath());
    qInfo("the capture delivers %d frames", delivered);
    QVERIFY2(delivered >= leastFrames, qPrintable(QString::number(delivered)));

    makeWindow();
    clickOpen();
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 120000);
    // Every frame the capture delivered was shown, then one tick found the end.
    QCOMPARE(trace->lineCount(), delivered + 1);
    QVERIFY(shownImage(label).isNull());
    QVERIFY(label->text().isEmpty());
    QCOMPARE(closeFromEventLoop(), 0);
}

void tst_BadInput::fiftyClicksAllTimersStop()
{
    const int frames = 200;
    QVERIFY(writePatternClip(clipPath(), 64, 48, frames));
    QCOMPARE(framesDelivered(clipPath()), frames);
    makeWindow();

    int shown = 0;
    int foundTheEnd = 0;
    QSet<QObject *> endedTimers;
    for (int click = 0; click < 50; ++click) {
        clickOpen();
        QTimer *timer
            = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).last();
        connect(timer, &QTimer::timeout, this, [&, timer] {
            if (shownImage(label).isNull()) {
                ++foundTheEnd;
                endedTimers.insert(timer);
            } else {
                ++shown;
            }
        });
        QTest::qWait(15); // fifty clicks in well under a second, with ticks between them
    }
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 120000);
    qInfo("%d frames shown, %d timers found the end, %d trace lines", shown, foundTheEnd,
          trace->lineCount());
    QCOMPARE(shown, frames);
    QCOMPARE(trace->lineCount(), frames + foundTheEnd);
    QCOMPARE(endedTimers.size(), foundTheEnd); // no timer found the end twice
    QVERIFY(foundTheEnd >= 1 && foundTheEnd <= 50);
    QCOMPARE(closeFromEventLoop(), 0);
}

void tst_BadInput::closingAtRandomMoments()
{
    QVERIFY(writePatternClip(clipPath(), 160, 120, 60));
    QRandomGenerator generator(1222);
    for (int run = 0; run < 8; ++run) {
        makeWindow();
        clickOpen();
        if (run % 2)
            clickOpen();
        const int afterMs = generator.bounded(1, 1500);
        QCOMPARE(closeFromEventLoop(afterMs), 0);
        const int ticks = k;
        window.reset(); // its timers go with it
        QCoreApplication::processEvents();
        QCOMPARE(k, ticks);
    }
}

void tst_BadInput::longPlaybackKeepsMemoryFlat()
{
    const int frames = 5000;
    QVERIFY(writePatternClip(clipPath(), 160, 120, frames));
    makeWindow();
    // The tick itself, back to back: a timer would take two minutes for the same frames.
    long warm = 0;
    int ticks = 0;
    do {
        QMetaObject::invokeMethod(window.get(), "getframe", Qt::DirectConnection);
        label->repaint();
        if (++ticks == 500)
            warm = residentKiB();
    } while (!shownImage(label).isNull());
    QCOMPARE(ticks, frames + 1);
    const long growth = residentKiB() - warm;
    qInfo("resident memory grew by %ld KiB from frame 500 to frame %d", growth, frames);
    if (underMemoryChecker())
        QSKIP("a memory checker's own bookkeeping grows; it checks for leaks itself");
    QVERIFY2(growth < 1024, qPrintable(QString::number(growth)));
}

void tst_BadInput::shortPlaybackThenClose()
{
    QVERIFY(writeClip(clipPath(), distinctFrames(20, 64, 48)));
    makeWindow();
    clickOpen();
    QTRY_VERIFY_WITH_TIMEOUT(allTimersStopped(), 300000);
    QCOMPARE(trace->lineCount(), 21);
    QCOMPARE(closeFromEventLoop(), 0);
}

QTEST_MAIN(tst_BadInput)
#include "tst_badinput.moc"
