// The built program as started from a shell: it shows its window whatever its arguments, and
// ends with the event loop's result when the window is closed.
#include "virtualdisplay.h"

#include <QtTest>

class tst_Entry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closingTheWindowEndsTheProgram_data();
    void closingTheWindowEndsTheProgram();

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
    QProcess program;
    program.setProcessEnvironment(display.environment());
    program.setWorkingDirectory(folder.path());
    program.start(CLIPVIEW_BINARY, arguments);
    QVERIFY(program.waitForStarted());

    unsigned long window = 0;
    QTRY_VERIFY_WITH_TIMEOUT((window = display.findWindow(program.processId(), "MainWindow")),
                             20000);
    QCOMPARE(display.geometry(window).size(), QSize(559, 392));
    QCOMPARE(program.state(), QProcess::Running);

    QVERIFY(display.requestClose(window));
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    if (program.exitCode() != 0)
        qWarning().noquote() << program.readAllStandardError().right(8000);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), QByteArray()); // no tick without a click
}

QTEST_GUILESS_MAIN(tst_Entry)
#include "tst_entry.moc"
