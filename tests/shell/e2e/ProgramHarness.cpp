/*
 * Runs the built program as a process of its own on a private X display and observes it from
 * outside, with xdotool, xwininfo and direct Xlib calls. ProgramRun prepares a temporary home and
 * environment in its constructor, then starts the program directly or through the start script;
 * pid() hides that difference from the window queries and from the ending of the program.
 * ApplicationProbe is a second process with a window, which reports the keys that reach it. Most
 * waiting is polling with shelltest::eventually(), and a window that vanishes between two queries
 * is an ordinary answer. enterOwnNetwork() replaces the whole process, so it belongs before any
 * other work.
 */
#include "tests/shell/e2e/ProgramHarness.h"

#include "tests/shell/support/WindowTest.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace e2e {

namespace {

// trayer, once per test program, on the harness's display; it ends with
// the application object that owns it.
void ensureTray()
{
    static QProcess* trayer = nullptr;
    if (trayer != nullptr)
        return;
    // The application object must exist before qApp is used as the parent. Since the pointer is
    // set before the start is checked, a trayer that fails to start is reported once and not tried
    // again.
    shelltest::windowTestApp();
    trayer = new QProcess(qApp);
    trayer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    trayer->start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                             "--height", "32", "--SetDockType", "true"});
    if (!trayer->waitForStarted(10000))
        ADD_FAILURE() << "trayer did not start (is the trayer package installed?)";
    // Gives the panel time to appear, so that a program started afterwards finds a tray to put its
    // icon in.
    shelltest::eventually([] { return !ProgramRun::windowsNamed(QStringLiteral("panel")).isEmpty(); });
}

void writeExecutable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
    file.close();
    // A newly written file has no execute permission, and without it the shell and Qt would not
    // run it from PATH. ASSERT_TRUE above leaves only this function, not its caller.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

} // namespace

// Returns standard output alone. A tool that cannot start gives an empty result and one that hangs
// is killed after 20 seconds, so callers read empty output as "nothing found".
QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAllStandardOutput();
}

ProgramRun::ProgramRun()
    // No space in the path: Qt starts xdg-open through a command line it
    // splits at spaces.
    : root_(QDir::tempPath() + "/vav-e2e-XXXXXX")
{
    ensureTray();
    for (const char* dir : {"home", "config", "data", "cache", "bin"})
        QDir(root_.path()).mkpath(QString::fromLatin1(dir));
    QDir(root_.path()).mkpath(QStringLiteral("runtime"));
    // The runtime directory must be accessible to its owner alone, as the XDG rules demand.
    QFile::setPermissions(root_.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                         | QFileDevice::ExeOwner);
    // A replacement for xdg-open that opens nothing: each call appends its first argument as one
    // line to xdg-open.log, where a test can read what the program tried to open. It is found
    // first because bin leads PATH below.
    writeExecutable(root_.path() + "/bin/xdg-open",
                    "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + root_.path().toUtf8() + "/xdg-open.log\"\n");

    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("HOME", home());
    env_.insert("XDG_CONFIG_HOME", configHome());
    env_.insert("XDG_DATA_HOME", root_.path() + "/data");
    env_.insert("XDG_CACHE_HOME", root_.path() + "/cache");
    env_.insert("XDG_RUNTIME_DIR", root_.path() + "/runtime");
    env_.insert("TMPDIR", root_.path());
    env_.insert("PATH", root_.path() + "/bin:" + env_.value("PATH"));
    env_.insert("DISPLAY", shelltest::privateDisplayName());
    // No session bus of the user's: the tray icon is an XEmbed icon in trayer.
    env_.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // A platform chosen for the test process, such as "offscreen", must not reach the program,
    // which has to show real X windows.
    env_.remove("QT_QPA_PLATFORM");
    // Under AddressSanitizer: the GL driver that Qt Quick loads is unloaded at
    // exit and leaves allocations LeakSanitizer can no longer name or
    // suppress; the program's own leaks are the in-process tests' to find.
    // Every other finding still ends the program with an error.
    const QString asan = env_.value("ASAN_OPTIONS");
    // Appended last because a later option overrides an earlier one: "halt_on_error=1" becomes
    // "halt_on_error=1:detect_leaks=0".
    env_.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + "detect_leaks=0");
    // Settings from the tester's own environment would change what the program does. keys()
    // returns a list of its own, so removing entries inside the loop is fine.
    for (const QString& key : env_.keys()) {
        if (key.startsWith("VAV_CONNECT_"))
            env_.remove(key);
    }
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramRun::~ProgramRun()
{
    // Ended as a session ends it: through its event loop, so the hand-off
    // block goes with it; killed only when that does not end it.
    if (running()) {
        // When started through the script, process_ is the script, so the signal goes to the
        // program's own pid. If that cannot be found, the script is terminated instead.
        if (throughScript_ && pid() > 0)
            ::kill(static_cast<pid_t>(pid()), SIGTERM);
        else
            process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

void ProgramRun::start(const QStringList& arguments, const QString& workingDirectory)
{
    process_.setProcessEnvironment(env_);
    process_.setWorkingDirectory(workingDirectory.isEmpty() ? root_.path() : workingDirectory);
    process_.start(QStringLiteral(VAV_PROGRAM), arguments);
    // A failure here returns from start() but does not stop the calling test, which has to check
    // for it if the next steps need a running program.
    ASSERT_TRUE(process_.waitForStarted(10000)) << VAV_PROGRAM;
}

void ProgramRun::startAsScriptsRun(const QStringList& arguments)
{
    // From here on pid() looks among the script's children, and the destructor signals the program
    // rather than the script.
    throughScript_ = true;
    process_.setProcessEnvironment(env_);
    process_.setWorkingDirectory(root_.path());
    process_.start(QStringLiteral(VAV_SOURCE_DIR "/scripts/start"),
                   QStringList{QStringLiteral("--build-dir"), QStringLiteral(VAV_BUILD_DIR)} + arguments);
    ASSERT_TRUE(process_.waitForStarted(10000)) << VAV_SOURCE_DIR "/scripts/start";
}

void ProgramRun::write(const QByteArray& text)
{
    process_.write(text);
    // QProcess buffers what is written; waiting pushes it into the pipe without relying on the
    // event loop.
    process_.waitForBytesWritten(5000);
}

// Gives the program's pid, or 0 when it is not running or the script has not started it yet.
// Callers must not pass that 0 on to kill().
qint64 ProgramRun::pid() const
{
    const qint64 started = process_.processId();
    if (!throughScript_ || started <= 0)
        return started;
    // The script's children: the simulated dongle, its output's reader and
    // the program, which it starts last.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(started));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    const QString program = QFileInfo(QStringLiteral(VAV_PROGRAM)).fileName();
    for (const QByteArray& child : children.readAll().split(' ')) {
        if (child.trimmed().isEmpty())
            continue;
        // Compares the executable behind each child, not its command line, so a child that is
        // still the shell does not count. The slash in front keeps a longer file name with the
        // same ending from matching.
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(child.trimmed()))).symLinkTarget().endsWith(
                "/" + program))
            return child.trimmed().toLongLong();
    }
    return 0;
}

std::optional<int> ProgramRun::terminate(std::chrono::milliseconds timeout)
{
    const qint64 program = pid();
    // kill() with pid 0 would signal the test's whole process group, the test itself included.
    // Without a program the call simply waits for the exit.
    if (program > 0)
        ::kill(static_cast<pid_t>(program), SIGTERM);
    return waitForExit(timeout);
}

namespace {

// Runs `program` to its end, as ProgramRun::runAgain() describes.
std::optional<int> runToEnd(const QProcessEnvironment& environment, const QString& program,
                            const QStringList& arguments, const QString& workingDirectory,
                            QProcess::ProcessChannelMode channels, std::chrono::milliseconds timeout,
                            QByteArray* standardError)
{
    // Gives the exit code only for a normal end; a failed start, a timeout and a crash all come
    // back as nullopt.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(workingDirectory);
    second.setProcessChannelMode(channels);
    second.start(program, arguments);
    if (!second.waitForStarted(10000))
        return std::nullopt;
    const bool ended = shelltest::eventually([&] { return second.state() == QProcess::NotRunning; }, timeout);
    // Read before the kill, so a run that timed out still hands over what it wrote. With merged
    // channels the error text arrives on standard output, and readAllStandardError() would return
    // nothing.
    if (standardError)
        *standardError = channels == QProcess::MergedChannels ? second.readAll() : second.readAllStandardError();
    if (!ended) {
        second.kill();
        second.waitForFinished();
        return std::nullopt;
    }
    if (second.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return second.exitCode();
}

} // namespace

std::optional<int> ProgramRun::runAgain(const QStringList& arguments, const QString& workingDirectory,
                                        std::chrono::milliseconds timeout, QByteArray* standardError)
{
    // Uses the same environment as the first instance, so both see the same home, configuration
    // and runtime directory and can find each other.
    return runToEnd(env_, QStringLiteral(VAV_PROGRAM), arguments, workingDirectory, QProcess::SeparateChannels,
                    timeout, standardError);
}

std::optional<int> ProgramRun::runScriptAgain(const QStringList& arguments, const QString& workingDirectory,
                                              std::chrono::milliseconds timeout, QByteArray* output)
{
    return runToEnd(env_, QStringLiteral(VAV_SOURCE_DIR "/scripts/start"),
                    QStringList{QStringLiteral("--build-dir"), QStringLiteral(VAV_BUILD_DIR)} + arguments,
                    workingDirectory, QProcess::MergedChannels, timeout, output);
}

std::optional<int> ProgramRun::waitForExit(std::chrono::milliseconds timeout)
{
    if (!shelltest::eventually([this] { return !running(); }, timeout))
        return std::nullopt;
    // After a crash exitCode() means nothing, so the caller gets nullopt, just as for a timeout.
    if (process_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_.exitCode();
}

QByteArray ProgramRun::output()
{
    // readAll() empties the process's buffer. Collecting the pieces lets each call return the
    // whole output since the start.
    output_ += process_.readAll();
    return output_;
}

// The height limits are inclusive, but the width must be greater than minWidth: windows(0, 100000,
// 0) takes practically any size yet drops a window of zero width. xdotool finds the windows by the
// pid they declare.
QStringList ProgramRun::windows(int minHeight, int maxHeight, int minWidth) const
{
    QStringList found;
    const QStringList ids = QString::fromUtf8(runTool("xdotool", {"search", "--onlyvisible", "--pid",
                                                                  QString::number(pid())}))
                                .split('\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const std::optional<QRect> area = windowGeometry(id);
        if (area && area->width() > minWidth && area->height() >= minHeight && area->height() <= maxHeight)
            found << id;
    }
    return found;
}

std::optional<QRect> ProgramRun::windowGeometry(const QString& window)
{
    const QString text = QString::fromUtf8(runTool("xdotool", {"getwindowgeometry", window}));
    const int position = text.indexOf("Position: ");
    const int geometry = text.indexOf("Geometry: ");
    if (position < 0 || geometry < 0)
        return std::nullopt;
    // Both labels are 10 characters long. "Position: 100,50 (screen: 0)" gives "100,50" and
    // "Geometry: 800x600" gives "800x600", which together make QRect(100, 50, 800, 600).
    const QString at = text.mid(position + 10).section(' ', 0, 0);
    const QString size = text.mid(geometry + 10).section('\n', 0, 0);
    return QRect(at.section(',', 0, 0).toInt(), at.section(',', 1, 1).toInt(), size.section('x', 0, 0).toInt(),
                 size.section('x', 1, 1).toInt());
}

QStringList ProgramRun::windowsNamed(const QString& name)
{
    // xdotool takes a regular expression that may match anywhere in a title. Escaped and anchored,
    // "panel" does not find "panel settings".
    const QString pattern = "^" + QRegularExpression::escape(name) + "$";
    return QString::fromUtf8(runTool("xdotool", {"search", "--onlyvisible", "--name", pattern}))
        .split('\n', Qt::SkipEmptyParts);
}

bool ProgramRun::waitForWindow(const QString& name, std::chrono::milliseconds timeout)
{
    return shelltest::eventually([&] { return !windowsNamed(name).isEmpty(); }, timeout);
}

void ProgramRun::sendKeys(const QString& window, const QStringList& keys)
{
    const QStringList ids = windowsNamed(window);
    ASSERT_FALSE(ids.isEmpty()) << "no window " << window.toStdString();
    // The keys below go to whichever window has the focus, so the call waits until this one is
    // active. If several windows share the title, the first is used.
    runTool("xdotool", {"windowactivate", "--sync", ids.first()});
    // Modifiers still held down would turn plain keys into shortcuts, so they are released for the
    // typing; 100 ms between keys leaves the program time to react.
    QStringList args{"key", "--clearmodifiers", "--delay", "100"};
    args += keys;
    runTool("xdotool", args);
}

std::optional<QRect> ProgramRun::trayIconGeometry(std::chrono::milliseconds timeout)
{
    // The icon's window is a child of trayer's panel, named after the
    // program, with the program's class.
    static const QRegularExpression line(
        QStringLiteral("\"Vez Urezora\": \\(\"[^\"]+\" \"Vez Urezora\"\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    std::optional<QRect> found;
    shelltest::eventually(
        [&] {
            const QString tree = QString::fromUtf8(runTool("xwininfo", {"-root", "-tree"}));
            // xwininfo prints a window before its children, so matching lines ahead of the panel's
            // own line are passed over.
            bool inPanel = false;
            for (const QString& text : tree.split('\n')) {
                if (text.contains("\"panel\": (\"panel\" \"trayer\")")) {
                    inPanel = true;
                    continue;
                }
                const QRegularExpressionMatch m = line.match(text);
                if (inPanel && m.hasMatch()) {
                    // For a line ending in "32x32+0+0  +1880+0", the size is 32 by 32 and the
                    // position 1880,0. The first pair of offsets is relative to the parent and is
                    // not captured; the second is absolute, as a mouse click needs it.
                    found = QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(),
                                  m.captured(2).toInt());
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

QString ProgramRun::trayMenu() const
{
    for (const QString& id : windows(0, 100000, 0)) {
        const std::optional<WindowState> state = windowState(id);
        if (state && state->viewable && state->type == QLatin1String("_NET_WM_WINDOW_TYPE_POPUP_MENU"))
            return id;
    }
    return {};
}

QStringList ProgramRun::overlays() const
{
    QStringList found;
    for (const QString& id : windows(0, 100000, 0)) {
        // Overlays bypass the window manager, but so do menus and tooltips, which is why those two
        // are ruled out by their type.
        const std::optional<WindowState> state = windowState(id);
        if (state && state->viewable && state->overrideRedirect
            && state->type != QLatin1String("_NET_WM_WINDOW_TYPE_POPUP_MENU")
            && state->type != QLatin1String("_NET_WM_WINDOW_TYPE_TOOLTIP"))
            found << id;
    }
    return found;
}

QString ProgramRun::openTrayMenu() const
{
    const std::optional<QRect> icon = trayIconGeometry();
    if (!icon)
        return {};
    const QPoint centre = icon->center();
    // A click that came too early (a slow start) shows nothing, and a window
    // that comes up meanwhile closes the menu again: clicked until the menu
    // stands with the keyboard grabbed, which it takes only once mapped.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Button 3 is the right button, clicked at the icon's centre in screen coordinates.
        runTool("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "3"});
        QString menu;
        if (shelltest::eventually([&] { return !(menu = trayMenu()).isEmpty() && keyboardGrabbed(); },
                                  std::chrono::seconds(5)))
            return menu;
        // A menu that is up without the keyboard grab is closed first, so that the next attempt
        // starts with no menu on screen.
        if (!trayMenu().isEmpty())
            runTool("xdotool", {"key", "Escape"});
        shelltest::eventually([&] { return trayMenu().isEmpty(); }, std::chrono::seconds(5));
    }
    return {};
}

void ProgramRun::pause(std::chrono::milliseconds duration)
{
    QElapsedTimer waited;
    waited.start();
    // The condition ends the wait; the doubled timeout is just a cap. A pause of 200 ms ends once
    // 200 ms have passed, well before the limit of 400.
    shelltest::eventually([&] { return waited.elapsed() >= duration.count(); }, duration * 2);
}

QImage ProgramRun::screenshot(const QString& name)
{
    // Window 0 is the root window, so the picture shows the whole screen with all programs on it,
    // not one window.
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QDir().mkpath(QStringLiteral(VAV_SCREENSHOT_DIR));
    image.save(QStringLiteral(VAV_SCREENSHOT_DIR "/") + name + ".png");
    return image;
}

ApplicationProbe::ApplicationProbe(const QString& name)
{
    const QString path = dir_.path() + "/" + name;
    // The copy makes the probe run from an executable with the given name, so that it can appear
    // as any application to code that goes by program names.
    QFile::copy(QStringLiteral(VAV_KEY_PROBE), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    process_.start(path, {name});
    process_.waitForStarted();
    // The probe prints its window id once it has one; bringToFront() needs that id.
    shelltest::eventually([&] {
        pull();
        return window_ != 0;
    });
    bringToFront();
}

ApplicationProbe::~ApplicationProbe()
{
    // The end of its standard input tells the probe to finish; it is killed if it has not done so
    // after five seconds.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000))
        process_.kill();
}

void ApplicationProbe::bringToFront() const
{
    // Both are needed: the root property names the active window, while the input focus decides
    // where keys go. inFront() checks the two together.
    setActiveWindow(window_);
    focus(window_);
}

bool ApplicationProbe::inFront() const
{
    return window_ != 0 && activeWindow() == window_ && focusWindow() == window_;
}

QStringList ApplicationProbe::keys()
{
    pull();
    return keys_;
}

void ApplicationProbe::pull()
{
    // Takes complete lines and leaves a half-received one for the next call. "window 4194305" sets
    // the id, in decimal, and "press a" adds "a" to the keys, which pile up over the probe's life.
    while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (line.startsWith("window "))
            window_ = line.mid(7).toULong();
        else if (line.startsWith("press "))
            keys_ << line.section(' ', 1, 1);
    }
}

} // namespace e2e

namespace e2e {

// Waits up to ten seconds for the given point to stop being black, then takes the picture either
// way. The point must be one that is not black in the finished drawing.
QImage ProgramRun::screenshotOnceDrawn(const QString& name, QPoint point)
{
    shelltest::eventually(
        [&] {
            const QImage grab = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return grab.pixelColor(point) != QColor(Qt::black);
        },
        std::chrono::seconds(10));
    return screenshot(name);
}

} // namespace e2e

// X headers last: their macros clash with Qt and gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Windows asked about may go at any moment: their errors are answers, not
// reasons to end the test.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// One short X connection per question, with X errors ignored while it lives. The error handler
// belongs to the whole process, so the previous one is kept and put back. The display is null when
// it cannot be opened, and users must check that.
struct Connection {
    Connection()
        : display(XOpenDisplay(nullptr))
        , previous(XSetErrorHandler(ignoreXError))
    {
    }
    ~Connection()
    {
        if (display != nullptr) {
            // X errors arrive late. Syncing here makes the server report them while the ignoring
            // handler is still set; after the restore, the default handler would end the process.
            XSync(display, False);
            XCloseDisplay(display);
        }
        XSetErrorHandler(previous);
    }
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
};

unsigned long rootWindowProperty(Display* display, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    // Reads a single item. Xlib delivers 32-bit items as unsigned long, even where that is 8
    // bytes, hence the cast below. A property that is absent or of another type leaves the result
    // at 0.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && count == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data != nullptr)
        XFree(data);
    return value;
}

} // namespace

unsigned long e2e::activeWindow()
{
    Connection x;
    return x.display == nullptr ? 0 : rootWindowProperty(x.display, "_NET_ACTIVE_WINDOW");
}

unsigned long e2e::focusWindow()
{
    Connection x;
    if (x.display == nullptr)
        return 0;
    Window window = None;
    int revert = 0;
    XGetInputFocus(x.display, &window, &revert);
    // Besides a real window this can be 0 for no focus, or 1 (PointerRoot) when the focus follows
    // the pointer.
    return window;
}

void e2e::focus(unsigned long window)
{
    Connection x;
    if (x.display == nullptr)
        return;
    // Focusing a window that is not viewable is an X error, which the connection swallows; the
    // focus then stays where it was. Should the window go later, the focus falls to its parent.
    XSetInputFocus(x.display, window, RevertToParent, CurrentTime);
}

std::optional<e2e::WindowState> e2e::windowState(const QString& window)
{
    bool ok = false;
    // Read as decimal, the form in which xdotool prints ids.
    const Window id = window.toULong(&ok);
    Connection x;
    if (!ok || x.display == nullptr)
        return std::nullopt;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x.display, id, &attributes) == 0)
        return std::nullopt;
    WindowState state;
    // Viewable means that the window and all its ancestors are mapped; a mapped window in a hidden
    // parent does not count.
    state.viewable = attributes.map_state == IsViewable;
    state.overrideRedirect = attributes.override_redirect != 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Only the first type is read, since a window lists its types by preference. Without the
    // property the type stays empty and the state is still returned.
    if (XGetWindowProperty(x.display, id, XInternAtom(x.display, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM,
                           &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && count >= 1 && format == 32) {
        char* name = XGetAtomName(x.display, *reinterpret_cast<Atom*>(data));
        if (name != nullptr) {
            state.type = QString::fromLatin1(name);
            XFree(name);
        }
    }
    if (data != nullptr)
        XFree(data);
    return state;
}

bool e2e::keyboardGrabbed()
{
    Connection x;
    if (x.display == nullptr)
        return false;
    // Taking the grab is the only way to ask; one taken is given back at once.
    const int result =
        XGrabKeyboard(x.display, DefaultRootWindow(x.display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess)
        XUngrabKeyboard(x.display, CurrentTime);
    // Each call is a new X client, so a grab held by the test process on another connection is
    // seen too. Other refusals, such as a frozen keyboard, do not count as grabbed.
    return result == AlreadyGrabbed;
}

void e2e::setActiveWindow(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // A property of format 32 is passed to Xlib as an array of longs, so the value must have the
    // width of Window and not be a 32-bit integer.
    const Window value = window;
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display, False);
    XCloseDisplay(display);
}

void e2e::enterOwnNetwork(int argc, char** argv)
{
    // The variable marks a process that has already been through here and stops it from starting
    // itself over and over. The trial run finds out whether a new network namespace is allowed at
    // all; if not, the tests go on in the present network.
    if (std::getenv("VAV_E2E_OWN_NETWORK") != nullptr
        || std::system("unshare -n sh -c 'ip link set lo up' >/dev/null 2>&1") != 0)
        return;
    setenv("VAV_E2E_OWN_NETWORK", "1", 1);
    // The shell takes the argument after its script as $0, so argv {"tests", "--gtest_list_tests"}
    // ends in exec "tests" "--gtest_list_tests". The loopback device is brought up first because
    // it is down in a new namespace.
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-n"), const_cast<char*>("sh"),
                            const_cast<char*>("-c"), const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    // Returns only on failure; the error is then printed and the caller carries on in the old
    // network.
    execvp("unshare", args.data());
    std::perror("unshare");
}
