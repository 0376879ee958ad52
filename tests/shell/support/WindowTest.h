#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

class QApplication;
class QQuickWidget;
class QWidget;
class QWindow;

namespace shelltest {

// The application of a window test, made on first use: before it exists a
// private Xvfb (1280x1024) with openbox as window manager is started for this
// process alone and DISPLAY points at it, and HOME and the XDG folders point
// into a fresh temporary folder. Both programs end with the process. Windows
// render as the program's do (QSG_RENDER_LOOP=basic).
QApplication& windowTestApp();

// The X display name of the private server.
QString privateDisplayName();

// Runs the event loop until `predicate` holds or `timeout` passed; returns
// the predicate's last value.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A warning the QML engine prints (any message from a QML or JavaScript
// source, or naming a .qml file) fails the running test, unless an
// ExpectedQmlWarnings lives: then it is kept for takeQmlWarnings(). The
// handler is installed by windowTestApp().
class ExpectedQmlWarnings {
public:
    ExpectedQmlWarnings();
    ~ExpectedQmlWarnings();
    ExpectedQmlWarnings(const ExpectedQmlWarnings&) = delete;
    ExpectedQmlWarnings& operator=(const ExpectedQmlWarnings&) = delete;
};
// The expected warnings kept since the last call.
QStringList takeQmlWarnings();

// The window's area as the X server shows it, grabbed from the screen.
QImage grabFromScreen(const QWidget& window);
// Grabs until `accept` holds for the image or the deadline passes, then saves
// the last grab as <build>/screenshots/<name>.png and returns it.
QImage screenshot(const QWidget& window, const QString& name, const std::function<bool(const QImage&)>& accept,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A screenshot of what the QML window's scene renders now: grabbed from the
// screen until the screen shows that (not the page before), then saved as
// screenshot() does.
QImage screenshotOfScene(QQuickWidget& window, const QString& name,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Pixel checks for screenshots.
bool colourNear(QColor a, QColor b, int tolerance = 12);
// Distinct colours among a grid of samples: 1 for a blank image.
int distinctColours(const QImage& image);
// Whether the rectangle (in image pixels) is filled with `colour`, sampled on
// a grid.
bool regionHasColour(const QImage& image, const QRect& region, QColor colour, int tolerance = 12);

// The accent colour of the shared window style.
QColor accentColour();

// X11 views of a window from a second client, as other programs see it.
namespace x11 {
// The top-level X window of a Qt window (its client window, not the frame).
unsigned long windowId(const QWindow* window);
// Sends WM_DELETE_WINDOW to the window, as a window manager's close does.
void sendDeleteWindow(unsigned long window);
// The atom names in the window's _NET_WM_STATE.
QStringList netWmState(unsigned long window);
// _NET_CLIENT_LIST_STACKING of the root, bottom to top.
std::vector<unsigned long> stackingOrder();
// _NET_ACTIVE_WINDOW of the root.
unsigned long activeWindow();
// Asks the window manager to minimise the window, as a task bar does.
void iconify(unsigned long window);
} // namespace x11

} // namespace shelltest
