// The window's widgets: classes, names, parents, rectangles, texts.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>

// Checks the form by building a window and comparing its widgets with fixed names, classes,
// parents, rectangles and texts, then by renaming, resizing and deleting around it. Qt Test runs a
// slot that has a _data twin once per row of the twin's table. Each run makes its own window on
// the stack, so no state passes between tests. Four tests go through MainWindow; the other two
// call setupUi on a plain QMainWindow, to control what happens before and after that call.
class tst_Form : public QObject
{
    Q_OBJECT

private slots:
    void widgets_data();
    void widgets();
    void windowSizeTitleAndTexts();
    void existingObjectNameIsKept_data();
    void existingObjectNameIsKept();
    void barsAreEmpty();
    void resizingMovesNeitherLabelNorButton();
    void deletingFormObjectLeavesWidgets();
};

// widgets() finds the widget by the first column and compares the others with it. Rows with
// QRect() still have class and parent checked.
void tst_Form::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("rect"); // a null rect where the window places the widget

    QTest::newRow("central widget") << "centralWidget"
                                    << "QWidget"
                                    << "MainWindow" << QRect();
    QTest::newRow("label") << "label"
                           << "QLabel"
                           << "centralWidget" << QRect(50, 30, 391, 281);
    QTest::newRow("button") << "pushButton"
                            << "QPushButton"
                            << "centralWidget" << QRect(480, 200, 51, 31);
    QTest::newRow("menu bar") << "menuBar"
                              << "QMenuBar"
                              << "MainWindow" << QRect(0, 0, 559, 25);
    QTest::newRow("tool bar") << "mainToolBar"
                              << "QToolBar"
                              << "MainWindow" << QRect();
    QTest::newRow("status bar") << "statusBar"
                                << "QStatusBar"
                                << "MainWindow" << QRect();
}

void tst_Form::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, rect);

    MainWindow window;
    const QList<QWidget *> found = window.findChildren<QWidget *>(name);
    // QCOMPARE leaves the test on failure, so first() is reached only with exactly one match, and
    // a name used twice fails too.
    QCOMPARE(found.size(), 1);
    QWidget *widget = found.first();
    QCOMPARE(QString(widget->metaObject()->className()), className);
    QCOMPARE(widget->parent()->objectName(), parentName);
    if (!rect.isNull()) {
        QCOMPARE(widget->geometry(), rect);
        // right() is the last column inside the rectangle, not the one after it: 50 + 391 - 1 =
        // 440 for the label.
        QCOMPARE(widget->geometry().right(), rect.x() + rect.width() - 1);
    }
}

void tst_Form::windowSizeTitleAndTexts()
{
    MainWindow window;
    QCOMPARE(window.objectName(), QString("MainWindow"));
    QCOMPARE(window.size(), QSize(559, 392));
    QCOMPARE(window.windowTitle(), QString("MainWindow"));
    // With this attribute, close() would delete the window, which must not happen to one on the
    // stack.
    QVERIFY(!window.testAttribute(Qt::WA_DeleteOnClose));

    QCOMPARE(window.findChild<QLabel *>("label")->text(), QString("TextLabel"));
    QCOMPARE(window.findChild<QPushButton *>("pushButton")->text(), QString("open"));
    // From here the pointers are compared: the named widget must be the very one installed in that
    // role, not just a child of the window.
    QCOMPARE(window.centralWidget(), window.findChild<QWidget *>("centralWidget"));
    QCOMPARE(window.menuBar(), window.findChild<QMenuBar *>("menuBar"));
    QCOMPARE(window.statusBar(), window.findChild<QStatusBar *>("statusBar"));
    QCOMPARE(window.toolBarArea(window.findChild<QToolBar *>("mainToolBar")), Qt::TopToolBarArea);
}

void tst_Form::existingObjectNameIsKept_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("no name") << QString() << "MainWindow";
    QTest::newRow("a name of its own") << "viewer"
                                       << "viewer";
}

void tst_Form::existingObjectNameIsKept()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QMainWindow window;
    // The name has to be there before setupUi runs, which fills in "MainWindow" only where it
    // finds none. The title is set in both cases.
    window.setObjectName(before);
    Ui_MainWindow form;
    form.setupUi(&window);
    QCOMPARE(window.objectName(), after);
    QCOMPARE(window.windowTitle(), QString("MainWindow"));
}

void tst_Form::barsAreEmpty()
{
    MainWindow window;
    QVERIFY(window.findChild<QMenuBar *>("menuBar")->actions().isEmpty());
    QVERIFY(window.findChild<QToolBar *>("mainToolBar")->actions().isEmpty());
    QVERIFY(window.findChild<QStatusBar *>("statusBar")->currentMessage().isEmpty());
}

void tst_Form::resizingMovesNeitherLabelNorButton()
{
    MainWindow window;
    window.show();
    // The central widget is laid out through events once the window is on screen, so the resize
    // waits for that.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(900, 700);
    // Reaching 900 proves that the new size got through to the parent of the label and button.
    // Checked earlier, their rectangles could be unchanged merely because nothing had been laid
    // out yet.
    QTRY_COMPARE(window.centralWidget()->width(), 900);
    QCOMPARE(window.findChild<QLabel *>("label")->geometry(), QRect(50, 30, 391, 281));
    QCOMPARE(window.findChild<QPushButton *>("pushButton")->geometry(), QRect(480, 200, 51, 31));
}

void tst_Form::deletingFormObjectLeavesWidgets()
{
    QMainWindow window;
    auto *form = new Ui_MainWindow;
    form->setupUi(&window);
    // A QPointer turns null when its object is destroyed, so it shows whether a widget outlived
    // the form. The order matters below: 0 is the central widget, 1 the label.
    const QList<QPointer<QWidget>> widgets {form->centralWidget, form->label,
                                            form->pushButton,    form->menuBar,
                                            form->mainToolBar,   form->statusBar};
    // Taken now because form->label cannot be read after the delete.
    const QRect labelRect = form->label->geometry();
    // The form only points at the widgets; the window owns them through the parent chain and
    // destroys them at the end of the test.
    delete form;

    for (const QPointer<QWidget> &widget : widgets)
        QVERIFY(!widget.isNull());
    QCOMPARE(widgets[1]->geometry(), labelRect);
    QCOMPARE(window.centralWidget(), widgets[0].data());
}

QTEST_MAIN(tst_Form)
#include "tst_form.moc"
