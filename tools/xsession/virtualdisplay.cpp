/*
 * Runs an Xvfb server as a child process and talks to it over one Xlib connection. start() must
 * succeed before the window calls, since they use that connection unchecked. A window is found by
 * its process and title, and the id that comes back is what the grab, the click and the close
 * request take. Clicks go through the separate xdotool program, which reaches the same display
 * through environment().
 */
#include "virtualdisplay.h"

#include <QElapsedTimer>
#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display *asDisplay(void *connection)
{
    return static_cast<Display *>(connection);
}

// Reads a property holding a single CARDINAL; a window without it, or with another type, gives 0.
unsigned long cardinalProperty(Display *display, Window window, const char *name)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    unsigned long value = 0;
    const Atom property = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data)
            == Success
        && data && items == 1 && format == 32) {
        // Xlib hands over 32-bit items as an array of long, even where long has 64 bits, hence the
        // cast to unsigned long.
        value = *reinterpret_cast<unsigned long *>(data);
    }
    if (data)
        XFree(data);
    return value;
}

QString windowTitle(Display *display, Window window)
{
    char *name = nullptr;
    QString title;
    if (XFetchName(display, window, &name) && name)
        title = QString::fromLocal8Bit(name);
    if (name)
        XFree(name);
    return title;
}

// The channel that `mask` selects from an X pixel, scaled to 0..255 whatever its width.
int channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask has no set bit, and the search for the lowest one below would never end.
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask >> shift & 1))
        ++shift;
    const unsigned long top = mask >> shift;
    // In a 16-bit pixel with red mask 0xF800, shift is 11 and top is 31, so a red of 31 becomes
    // 255 and 16 becomes 131.
    return int(((pixel & mask) >> shift) * 255 / top);
}

} // namespace

VirtualDisplay::~VirtualDisplay()
{
    // The connection goes before the server: Xlib by default ends the whole process when it finds
    // its server gone.
    if (connection)
        XCloseDisplay(asDisplay(connection));
    if (server.state() != QProcess::NotRunning) {
        // The server is asked to end first and killed only if it is still there after 5 s.
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
        server.waitForFinished(5000);
    }
}

QString VirtualDisplay::serverProgram()
{
    return QStandardPaths::findExecutable("Xvfb");
}

bool VirtualDisplay::start(QString *error, int depth)
{
    const QString program = serverProgram();
    if (program.isEmpty()) {
        *error = "Xvfb is not installed";
        return false;
    }
    // -displayfd 1: the server picks a free display and prints its number once it is ready.
    server.start(program,
                 {"-displayfd", "1", "-screen", "0", "1280x800x" + QString::number(depth),
                  "-nolisten", "tcp", "-noreset"});
    QElapsedTimer clock;
    clock.start();
    QByteArray printed;
    while (!printed.contains('\n') && clock.elapsed() < 20000) {
        // A second without output is no failure while the server still runs; only its end, or the
        // 20 s limit, stops the wait.
        if (!server.waitForReadyRead(1000) && server.state() == QProcess::NotRunning)
            break;
        printed += server.readAllStandardOutput();
    }
    if (!printed.contains('\n')) {
        *error = "Xvfb did not start: " + QString::fromLocal8Bit(server.readAllStandardError());
        return false;
    }
    // The server prints the bare number and a newline, so "99\n" becomes ":99".
    displayName = ":" + QString::fromLatin1(printed.trimmed());
    connection = XOpenDisplay(displayName.toLatin1().constData());
    if (!connection) {
        *error = "cannot connect to Xvfb on " + displayName;
        return false;
    }
    return true;
}

QProcessEnvironment VirtualDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", displayName);
    // Together with the removal of WAYLAND_DISPLAY below, this keeps a Qt program started from a
    // Wayland desktop from opening its window there.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("WAYLAND_DISPLAY");
    return environment;
}

unsigned long VirtualDisplay::findWindow(qint64 pid, const QString &title) const
{
    Display *display = asDisplay(connection);
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    // Only direct children of the root are looked at, which is where top-level windows sit as long
    // as no window manager puts them into frames.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)
            || attributes.map_state != IsViewable)
            continue;
        // Both must match: one process can own several top-level windows, and a title alone could
        // belong to another process. A window that does not state its process reads as 0 and is
        // passed over.
        if (cardinalProperty(display, children[i], "_NET_WM_PID") == static_cast<unsigned long>(pid)
            && windowTitle(display, children[i]) == title)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

QRect VirtualDisplay::geometry(unsigned long window) const
{
    Display *display = asDisplay(connection);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return QRect();
    int x = 0;
    int y = 0;
    Window child = 0;
    // The position in the attributes is relative to the parent window, so the window's own corner
    // is translated to the root's coordinates instead.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

QImage VirtualDisplay::grab(unsigned long window) const
{
    Display *display = asDisplay(connection);
    const QRect area = geometry(window);
    if (area.isEmpty())
        return QImage();
    // The image is read from the window's own corner, so only the size of `area` matters here, not
    // its position.
    XImage *shot
        = XGetImage(display, window, 0, 0, area.width(), area.height(), AllPlanes, ZPixmap);
    if (!shot)
        return QImage();
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        // A Format_RGB32 line is an array of QRgb values, so each pixel can be stored directly.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < area.width(); ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            line[x] = qRgb(channel(pixel, shot->red_mask), channel(pixel, shot->green_mask),
                           channel(pixel, shot->blue_mask));
        }
    }
    // Frees the pixel data along with the XImage.
    XDestroyImage(shot);
    return image;
}

bool VirtualDisplay::requestClose(unsigned long window) const
{
    Display *display = asDisplay(connection);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // A WM_PROTOCOLS message names the protocol meant in its first item and carries a time in the
    // second.
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // Xlib only queues the request; without the flush it could stay in this process while the
    // caller waits for the program to exit.
    XFlush(display);
    return sent;
}

bool VirtualDisplay::click(unsigned long window, const QPoint &at) const
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(environment());
    // With --window the coordinates count from the window's corner, as `at` does; button 1 is the
    // left one.
    xdotool.start("xdotool",
                  {"mousemove", "--window", QString::number(window), QString::number(at.x()),
                   QString::number(at.y()), "click", "1"});
    // The wait also fails when xdotool could not be started, so a missing program gives false.
    return xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit
        && xdotool.exitCode() == 0;
}
