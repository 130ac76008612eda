#ifndef VIRTUALDISPLAY_H
#define VIRTUALDISPLAY_H

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>

// A private Xvfb server for one test, and the few X calls a test needs to meet the program's
// window the way a person does: find it, look at it, close it as a window manager would.
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Path of Xvfb, or empty when it is not installed.
    static QString serverProgram();
    // Starts the server with a screen of `depth` bits a pixel; on failure says why in `error`.
    bool start(QString *error, int depth = 24);
    // ":N", for DISPLAY.
    QString name() const { return displayName; }
    // An environment for a program that should open its windows here.
    QProcessEnvironment environment() const;

    // The viewable top-level window of process `pid` titled `title`, or 0.
    unsigned long findWindow(qint64 pid, const QString &title) const;
    // The window's rectangle on the screen.
    QRect geometry(unsigned long window) const;
    // What the window shows now, as 32-bit RGB; channels of fewer bits widened to eight.
    QImage grab(unsigned long window) const;
    // What a window manager's close button sends: a WM_DELETE_WINDOW client message.
    bool requestClose(unsigned long window) const;
    // A real click of the left mouse button at `at` in the window, through xdotool.
    bool click(unsigned long window, const QPoint &at) const;

private:
    QProcess server;
    QString displayName;
    void *connection = nullptr; // Display *, kept out of this header so Xlib's macros stay out
};

#endif // VIRTUALDISPLAY_H
