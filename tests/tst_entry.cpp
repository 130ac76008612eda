// The built program as started from a shell: it shows its window whatever its arguments, and
// ends with the event loop's result when the window is closed, or when it is told to stop.
#include "playerrun.h"
#include "testclip.h"
#include "virtualdisplay.h"

#include <QtTest>

#include <csignal>

class tst_Entry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closingTheWindowEndsTheProgram_data();
    void closingTheWindowEndsTheProgram();
    void stopSignalClosesTheWindow_data();
    void stopSignalClosesTheWindow();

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

QTEST_GUILESS_MAIN(tst_Entry)
#include "tst_entry.moc"
