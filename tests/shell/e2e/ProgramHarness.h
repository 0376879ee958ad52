#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>

namespace e2e {

// The real program in the window harness: the harness's private Xvfb with
// openbox, trayer as the system tray, fresh HOME and XDG folders per run, and
// an xdg-open first on PATH that only writes down what it was asked to open.
// Main thread of the test only.
class ProgramRun {
public:
    ProgramRun();
    ~ProgramRun();

    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The environment the program will start with; change it before start().
    QProcessEnvironment& environment() { return env_; }
    QString home() const { return root_.path() + "/home"; }
    QString configHome() const { return root_.path() + "/config"; }
    QString settingsFile() const { return configHome() + "/Virovov Labs/Vez Urezora.conf"; }
    QString autostartFile() const { return configHome() + "/autostart/vez-urezora.desktop"; }
    QString scratch() const { return root_.path(); }

    // Starts the program with `arguments` in `workingDirectory` (the run's
    // folder when empty).
    void start(const QStringList& arguments = {}, const QString& workingDirectory = {});
    // Starts the program as scripts/run does once it has built it: through
    // scripts/start of the source tree over this build, with `arguments` for
    // the program. Its standard input is the simulated dongle's (write());
    // output() holds what the script, the simulator and the program print.
    void startAsScriptsRun(const QStringList& arguments = {});
    // Writes to the started process's standard input.
    void write(const QByteArray& text);
    // Ends the program with SIGTERM, as a session's end does, and waits for
    // what was started (the program, or the script around it) to end; its
    // exit code, as waitForExit().
    std::optional<int> terminate(std::chrono::milliseconds timeout);
    // Runs a second process of the program to its end; its exit code, or
    // nothing when it did not end in `timeout` (then it is killed).
    std::optional<int> runAgain(const QStringList& arguments, const QString& workingDirectory,
                                std::chrono::milliseconds timeout, QByteArray* standardError = nullptr);
    // The same through scripts/start over this build, as a second scripts/run
    // does once built; `output` receives what it printed, on both channels.
    std::optional<int> runScriptAgain(const QStringList& arguments, const QString& workingDirectory,
                                      std::chrono::milliseconds timeout, QByteArray* output = nullptr);

    // The exit code once the program ended normally within `timeout`;
    // nothing when it is still running or crashed.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool crashed() const { return process_.exitStatus() == QProcess::CrashExit; }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    QByteArray output();
    // The program's process id (under startAsScriptsRun(), the script's child
    // of that name, once it has started it; 0 before).
    qint64 pid() const;
    // The program's visible windows that are wider than `minWidth` pixels
    // (its tray icon is not) with a height in the range, found by their
    // process.
    QStringList windows(int minHeight, int maxHeight, int minWidth = 100) const;

    // A window's place and size on the screen; nothing when it is gone.
    static std::optional<QRect> windowGeometry(const QString& window);
    // Top-level windows whose name is exactly `name`, of any program.
    static QStringList windowsNamed(const QString& name);
    static bool waitForWindow(const QString& name, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Keys for the window (xdotool key names, "Escape", "Return", "Up").
    static void sendKeys(const QString& window, const QStringList& keys);
    // The program's icon in trayer's panel, in screen coordinates.
    static std::optional<QRect> trayIconGeometry(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Right-clicks the tray icon until the program's menu shows and holds the
    // keyboard; the menu's window, or empty when it never did.
    QString openTrayMenu() const;
    // The program's popup menu window that is mapped now, or empty.
    QString trayMenu() const;
    // The program's gesture overlay windows that are mapped now: windows the
    // window manager does not handle, other than menus and tooltips.
    QStringList overlays() const;
    // Runs the test's event loop for a while.
    static void pause(std::chrono::milliseconds duration);
    // The whole screen, saved as <build>/screenshots/<name>.png.
    static QImage screenshot(const QString& name);
    // The same, once the screen at `point` is no longer black (a window
    // shown there has drawn itself), or after 10 s.
    static QImage screenshotOnceDrawn(const QString& name, QPoint point);

private:
    QTemporaryDir root_;
    QProcessEnvironment env_;
    QProcess process_;
    QByteArray output_;
    bool throughScript_ = false;
};

// A stand-in for the application a connector is written for: the key probe,
// copied under the application's name, holding the keyboard focus and made
// the active window.
class ApplicationProbe {
public:
    explicit ApplicationProbe(const QString& name);
    ~ApplicationProbe();
    ApplicationProbe(const ApplicationProbe&) = delete;
    ApplicationProbe& operator=(const ApplicationProbe&) = delete;

    // An override-redirect window is never made active by the window
    // manager: the probe says so in its place, and takes the focus back from
    // a window shown after it.
    void bringToFront() const;
    bool inFront() const;
    // The keys pressed in its window so far.
    QStringList keys();

private:
    void pull();

    QTemporaryDir dir_;
    QProcess process_;
    unsigned long window_ = 0;
    QStringList keys_;
};

// Sets the root's _NET_ACTIVE_WINDOW as a window manager does.
void setActiveWindow(unsigned long window);
// The root's _NET_ACTIVE_WINDOW and the window with the keyboard focus.
unsigned long activeWindow();
unsigned long focusWindow();
// Gives `window` the keyboard focus.
void focus(unsigned long window);

// What the X server says of a window; nothing when it is gone.
struct WindowState {
    bool viewable = false;
    bool overrideRedirect = false;
    QString type; // its first _NET_WM_WINDOW_TYPE, e.g. "_NET_WM_WINDOW_TYPE_POPUP_MENU"
};
std::optional<WindowState> windowState(const QString& window);
// Whether some client holds the keyboard grabbed (a popup menu does while it
// shows).
bool keyboardGrabbed();

// Runs a command to its end and returns its standard output.
QByteArray runTool(const QString& program, const QStringList& arguments);

// The SDK server's port is fixed, and the program's loopback services must
// not meet another program's: where the system lets us, a test program's main
// calls this first to run again in a network namespace of its own with only a
// loopback interface (on return, that is where it runs, or the system would
// not let it).
void enterOwnNetwork(int argc, char** argv);

} // namespace e2e
