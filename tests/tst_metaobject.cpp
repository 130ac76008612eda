// How the toolkit reaches the window: type queries, slots by index, the button's connection.
#include "mainwindow.h"
#include "playbackprobe.h"

#include <QPushButton>
#include <QTimer>
#include <QtTest>

// Drives MainWindow through its meta-object instead of its C++ interface: what it declares, which
// class names it answers to, and what each slot index runs. Effects are read from outside, as the
// growth of the counter k, the captured trace lines and the QTimer children added. No test runs
// the event loop, so a started timer does not tick before the checks. init() and cleanup() enclose
// every test and every data row.
class tst_MetaObject : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void declaresTwoPrivateSlots();
    void typeQueries_data();
    void typeQueries();
    void invokingByIndex_data();
    void invokingByIndex();
    void clickCallsOnlyTheButtonSlot();

private:
    // Each test runs in a folder without "test.AVI", so a tick finds no frame.
    QTemporaryDir folder;
    // Filled by init() and restored by cleanup(), so that the process is not left inside the
    // temporary folder when that is removed.
    QString previousFolder;
};

void tst_MetaObject::init()
{
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
}

void tst_MetaObject::cleanup()
{
    QDir::setCurrent(previousFolder);
}

void tst_MetaObject::declaresTwoPrivateSlots()
{
    const QMetaObject &meta = MainWindow::staticMetaObject;
    QCOMPARE(QString(meta.className()), QString("MainWindow"));
    QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);
    // methodCount() includes inherited methods and methodOffset() is the number of those, so the
    // difference is what the class itself declares. The property, enumerator and class info checks
    // below use the same rule, with a difference of 0.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 2);
    // The order counts: invokingByIndex() relies on getframe() being local index 0 and
    // on_pushButton_clicked() being 1.
    const QStringList signatures {"getframe()", "on_pushButton_clicked()"};
    for (int local = 0; local < 2; ++local) {
        const QMetaMethod method = meta.method(meta.methodOffset() + local);
        QCOMPARE(QString(method.methodSignature()), signatures[local]);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
    }
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());
    MainWindow window;
    QCOMPARE(window.metaObject(), &MainWindow::staticMetaObject);
}

void tst_MetaObject::typeQueries_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("answered");
    QTest::newRow("MainWindow") << QByteArray("MainWindow") << true;
    QTest::newRow("QMainWindow") << QByteArray("QMainWindow") << true;
    QTest::newRow("QWidget") << QByteArray("QWidget") << true;
    QTest::newRow("unknown") << QByteArray("QLabel") << false;
    QTest::newRow("no name") << QByteArray() << false;
}

void tst_MetaObject::typeQueries()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, answered);
    MainWindow window;
    // constData() of a null QByteArray points at an empty string, so the null name has to be
    // passed as nullptr explicitly.
    void *answer = window.qt_metacast(name.isNull() ? nullptr : name.constData());
    // A known name gives the window's own address, for its base classes too; any other name gives
    // null.
    QCOMPARE(answer, answered ? static_cast<void *>(&window) : nullptr);
}

void tst_MetaObject::invokingByIndex_data()
{
    QTest::addColumn<int>("local");
    QTest::addColumn<int>("returned");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("timersStarted");
    // qt_metacall takes each class's method count off the index as it passes through, so with two
    // own slots the result is local - 2: 0 gives -2, 7 gives 5. A negative result means that the
    // call was handled, zero or more that the index lies past this class.
    QTest::newRow("0 runs getframe") << 0 << -2 << 1 << 0;
    QTest::newRow("1 runs on_pushButton_clicked") << 1 << -1 << 0 << 1;
    QTest::newRow("2 runs nothing") << 2 << 0 << 0 << 0;
    QTest::newRow("7 runs nothing") << 7 << 5 << 0 << 0;
}

void tst_MetaObject::invokingByIndex()
{
    QFETCH(int, local);
    QFETCH(int, returned);
    QFETCH(int, ticks);
    QFETCH(int, timersStarted);

    MainWindow window;
    const int timersBefore = window.findChildren<QTimer *>().size();
    const int kBefore = k;
    TraceCapture trace;
    // Entry 0 is the place for a return value, null as the slots return nothing; arguments would
    // follow it.
    void *noArguments[] = {nullptr};
    const int index = MainWindow::staticMetaObject.methodOffset() + local;
    QCOMPARE(window.qt_metacall(QMetaObject::InvokeMetaMethod, index, noArguments), returned);

    // k is compared as a difference because earlier rows may have raised it already.
    QCOMPARE(k - kBefore, ticks);
    // Where nothing ticked, k equals kBefore and the range from kBefore + 1 to k is empty.
    QCOMPARE(trace.lines(), traceLines(kBefore + 1, k));
    const QList<QTimer *> timers = window.findChildren<QTimer *>();
    QCOMPARE(timers.size() - timersBefore, timersStarted);
    if (timersStarted) {
        // Children are listed in the order they were added, so the last timer is the one just
        // started. It repeats every 25 ms, up to 40 ticks a second.
        QVERIFY(timers.last()->isActive());
        QCOMPARE(timers.last()->interval(), 25);
        QVERIFY(!timers.last()->isSingleShot());
    }
}

void tst_MetaObject::clickCallsOnlyTheButtonSlot()
{
    MainWindow window;
    const int timersBefore = window.findChildren<QTimer *>().size();
    const int kBefore = k;
    // click() runs the connected slot before it returns. One more timer means that the slot ran
    // once; a second connection would add two.
    window.findChild<QPushButton *>("pushButton")->click();
    QCOMPARE(window.findChildren<QTimer *>().size(), timersBefore + 1);
    QCOMPARE(k, kBefore);
}

QTEST_MAIN(tst_MetaObject)
#include "tst_metaobject.moc"
