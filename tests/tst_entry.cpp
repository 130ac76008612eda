// The built program as started from a shell: it shows its window whatever its arguments, and
// ends with the event loop's result when the window is closed.
#include "playerrun.h"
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

QTEST_GUILESS_MAIN(tst_Entry)
#include "tst_entry.moc"
