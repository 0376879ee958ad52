/*
 * Runs window tests on an X server and window manager of their own, and looks at the windows
 * through a second X connection. Everything rests on one lazily built, never destroyed object
 * behind process(): it sets the environment, starts the display, creates the QApplication and
 * installs the message handler, in that order. The screenshot helpers poll through eventually(),
 * which keeps Qt's events moving while it waits. The x11 functions ask the server itself, so they
 * see what other programs see; the window manager answers in its own time, so tests should poll
 * their results too.
 */
#include "tests/shell/support/WindowTest.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QQuickWidget>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// X headers last: their macros clash with Qt and gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace shelltest {

namespace {

// Aborts instead of throwing or failing one test: without its display no window test in this
// process could run.
[[noreturn]] void fatal(const std::string& what)
{
    fprintf(stderr, "window test harness: %s\n", what.c_str());
    std::abort();
}

// Starts a program whose death follows ours; `keepFd` stays open in it.
pid_t spawn(const std::vector<std::string>& args, int keepFd = -1)
{
    // Taken before the fork so that the child can tell whether its parent is still there.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        fatal(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        // The kernel ties this signal to the thread that forked, not to the whole process, so the
        // harness must first be used from a thread that lives until the end.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() took effect, the signal never comes; a changed parent
        // pid shows that, and the child leaves by itself.
        if (getppid() != parent)
            _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // Keeps our descriptors out of the child, in particular the read end of the display pipe.
        // Numbers from 256 up are not covered.
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keepFd)
                close(fd);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp() fails. _exit() skips the exit handlers and static destructors
        // copied from the test process, which would otherwise run a second time.
        _exit(127);
    }
    return pid;
}

// Asks politely, checks 200 times at 10 ms intervals (about two seconds), then kills. Both ways
// out reap the child, so no zombie stays.
void stop(pid_t pid)
{
    // An unset pid is -1, and kill() would take that as every process we may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Xlib's default handler ends the process on a protocol error. A window under observation may
// vanish between two requests, and that must not end the test run.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Xvfb and openbox for this process.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            fatal("pipe");
        // With -displayfd the server picks a free display number itself and writes it, with a
        // newline, to the pipe, so test processes running side by side do not collide.
        xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                       "tcp", "-noreset"},
                      fds[1]);
        // With our copy of the write end closed, read() returns 0 as soon as Xvfb dies; otherwise
        // a failed start would only show after the 30 seconds.
        close(fds[1]);
        std::string number;
        pollfd waiting{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The number may arrive in pieces, and only the newline says it is complete: "1" and then
        // "2\n" make ":12". The short poll lets the deadline be checked between pieces.
        while (number.find('\n') == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                fatal("Xvfb did not report a display");
            if (poll(&waiting, 1, 100) > 0) {
                char buffer[32];
                const ssize_t n = read(fds[0], buffer, sizeof buffer);
                if (n <= 0)
                    fatal("Xvfb did not start (is the xvfb package installed?)");
                number.append(buffer, std::size_t(n));
            }
        }
        close(fds[0]);
        name_ = ":" + number.substr(0, number.find('\n'));
        // Set before openbox is spawned, because it finds its server through the inherited
        // DISPLAY.
        setenv("DISPLAY", name_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");

        openbox_ = spawn({"openbox", "--sm-disable"});
        waitForWindowManager();
    }

    ~PrivateDisplay()
    {
        stop(openbox_);
        stop(xvfb_);
    }

    const std::string& name() const { return name_; }

private:
    // openbox announces itself through _NET_SUPPORTING_WM_CHECK on the root.
    void waitForWindowManager()
    {
        Display* display = XOpenDisplay(name_.c_str());
        if (display == nullptr)
            fatal("cannot open the private display " + name_);
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Xlib can hand back non-null data for a property with no items, so the data is freed
            // first and only a count of one ends the wait.
            if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                   &format, &count, &after, &data) == Success &&
                data != nullptr) {
                XFree(data);
                if (count == 1)
                    break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                fatal("openbox did not start (is the openbox package installed?)");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XCloseDisplay(display);
    }

    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
    std::string name_;
};

// Qt calls a message handler on whichever thread logs, so the list and the counter need a lock.
std::mutex warningsMutex;
QStringList qmlWarnings;
// A counter, not a flag, so that ExpectedQmlWarnings objects may nest or overlap.
int expectingWarnings = 0; // guarded by warningsMutex
QtMessageHandler previousHandler = nullptr;

// Debug and info messages are never judged. The rest count as QML when their category, source file
// or text says so; context fields may be null, which is read as empty.
void recordQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        const QString file = QString::fromLatin1(context.file ? context.file : "");
        if (category == QLatin1String("qml") || category == QLatin1String("js") ||
            category.startsWith(QLatin1String("qt.qml")) || file.endsWith(QLatin1String(".qml")) ||
            message.contains(QLatin1String(".qml"))) {
            std::lock_guard<std::mutex> lock(warningsMutex);
            if (expectingWarnings > 0)
                qmlWarnings.append(message);
            else
                ADD_FAILURE() << "QML warning: " << message.toStdString();
        }
    }
    // Every message is passed on, judged or not, and after the lock is released, so the previous
    // handler never runs under our mutex.
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}

// The process below is never destroyed; its home folder is, at exit, so
// runs leave nothing behind in the temporary folder.
QTemporaryDir& testHome()
{
    static QTemporaryDir home;
    return home;
}

struct WindowTestProcess {
    // The order matters: the environment comes first because Xvfb and openbox inherit it, then the
    // display, because QApplication connects to it while being built. The message handler comes
    // last, so messages from this start-up are not judged.
    WindowTestProcess()
        : home(testHome())
    {
        if (!home.isValid())
            fatal("no temporary folder");
        const QByteArray root = QFile::encodeName(home.path());
        for (const char* sub : {"/config", "/data", "/cache", "/runtime"})
            QDir().mkpath(home.path() + QLatin1String(sub));
        // XDG_RUNTIME_DIR is required to be accessible to its owner only, and Qt checks the mode.
        chmod((root + "/runtime").constData(), 0700);
        setenv("HOME", root.constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QSG_RENDER_LOOP", "basic", 1);
        display = std::make_unique<PrivateDisplay>();
        app = std::make_unique<QApplication>(argc, argv);
        // Tests close windows and open others in the same application, so closing the last one
        // must not ask it to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        // QSettings and QStandardPaths build their paths from these names, below the temporary
        // folders set above.
        QCoreApplication::setOrganizationName(QStringLiteral("Virovov Labs"));
        QCoreApplication::setApplicationName(QStringLiteral("Vez Urezora"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
        previousHandler = qInstallMessageHandler(recordQmlWarnings);
    }

    // Never destroyed: the application lives until the process ends, so the
    // GL driver stays loaded and nothing talks to X after the server is
    // gone. Xvfb and openbox die with the process (PR_SET_PDEATHSIG).
    ~WindowTestProcess() = delete;

    // QApplication keeps references to argc and argv, so they are members that live as long as it
    // does, and the name is a writable array.
    int argc = 1;
    char name[16] = "window-test";
    char* argv[2] = {name, nullptr};
    QTemporaryDir& home;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<QApplication> app;
};

// The static is initialised once, on first use. Nothing in the constructor may call process() or
// windowTestApp(), since entering the initialisation again is undefined.
WindowTestProcess& process()
{
    static WindowTestProcess* instance = new WindowTestProcess;
    return *instance;
}

// A connection apart from Qt's, opened on first use after the application exists. The error
// handler set with it applies to all Xlib connections in the process.
Display* observer()
{
    static Display* display = [] {
        windowTestApp();
        Display* opened = XOpenDisplay(process().display->name().c_str());
        if (opened == nullptr)
            fatal("the observer cannot open the private display");
        XSetErrorHandler(ignoreXErrors);
        return opened;
    }();
    return display;
}

Atom atom(const char* name)
{
    return XInternAtom(observer(), name, False);
}

// Returns an empty vector when the property is missing, has another type or the window is gone.
// One read asks for at most 4096 values.
std::vector<unsigned long> longProperty(Window window, const char* name, Atom type)
{
    std::vector<unsigned long> values;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XSync(observer(), False);
    if (XGetWindowProperty(observer(), window, atom(name), 0, 4096, False, type, &actualType, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        // For format 32 Xlib returns an array of C longs, which are 8 bytes each on 64-bit Linux,
        // so reading the data as 32-bit integers would give wrong values.
        if (format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

} // namespace

QApplication& windowTestApp()
{
    return *process().app;
}

QString privateDisplayName()
{
    return QString::fromStdString(process().display->name());
}

// Calls the predicate on this thread between rounds of events, so it may touch widgets. It is
// asked once more after the deadline, so a change during the last round still counts.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    windowTestApp();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents() leaves out deferred deletions; without this line objects given to
        // deleteLater() would live on through the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ExpectedQmlWarnings::ExpectedQmlWarnings()
{
    // Makes sure the handler is installed before the first warning is expected.
    windowTestApp();
    std::lock_guard<std::mutex> lock(warningsMutex);
    ++expectingWarnings;
}

// Warnings already kept stay in the list after this, until takeQmlWarnings() fetches them.
ExpectedQmlWarnings::~ExpectedQmlWarnings()
{
    std::lock_guard<std::mutex> lock(warningsMutex);
    --expectingWarnings;
}

QStringList takeQmlWarnings()
{
    std::lock_guard<std::mutex> lock(warningsMutex);
    QStringList taken;
    taken.swap(qmlWarnings);
    return taken;
}

// Window 0 is the whole screen, so anything lying over the window is in the picture too. Pass a
// top-level widget: a child's geometry is relative to its parent.
QImage grabFromScreen(const QWidget& window)
{
    const QRect area = window.geometry();
    QScreen* screen = window.screen();
    if (screen == nullptr)
        return QImage();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The result does not say whether `accept` ever held. After a timeout the last grab is still
// saved, which shows what was wrong, so callers have to check the image themselves.
QImage screenshot(const QWidget& window, const QString& name, const std::function<bool(const QImage&)>& accept,
                  std::chrono::milliseconds timeout)
{
    QImage image;
    eventually(
        [&] {
            image = grabFromScreen(window);
            return !image.isNull() && accept(image);
        },
        timeout);
    const QString folder = QStringLiteral(VAV_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

QImage screenshotOfScene(QQuickWidget& window, const QString& name, std::chrono::milliseconds timeout)
{
    return screenshot(
        window, name,
        [&](const QImage& grabbed) {
            // The scene is rendered again each time: it may still be
            // changing (an animation, a late binding) when the shot starts.
            const QImage rendered = window.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
            // Anti-aliasing may differ a little between the scene's own
            // render and the screen: compare a grid of samples.
            const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
            // Until a resize has reached the screen the two sizes may differ, and samples would
            // not line up.
            if (image.size() != rendered.size())
                return false;
            int samples = 0;
            int differing = 0;
            for (int y = 0; y < image.height(); y += 6) {
                for (int x = 0; x < image.width(); x += 6) {
                    ++samples;
                    differing += colourNear(image.pixelColor(x, y), rendered.pixelColor(x, y), 24) ? 0 : 1;
                }
            }
            // Fewer than one sample in a hundred may differ. A 600x300 window gives 100 x 50 =
            // 5000 samples: 49 differing pass, 50 do not. With no samples the test fails, so an
            // empty image is never accepted.
            return differing * 100 < samples;
        },
        timeout);
}

// The tolerance is inclusive and holds for each channel by itself; alpha is ignored. With 12, a
// red of 224 matches 212 but not 211.
bool colourNear(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Looks at every third pixel each way and masks off alpha. Colours must be equal to count as one,
// so smoothed edges add to the number; a null image gives 0.
int distinctColours(const QImage& image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3)
            seen.insert(image.pixel(x, y) & 0xffffff);
    }
    return seen.size();
}

bool regionHasColour(const QImage& image, const QRect& region, QColor colour, int tolerance)
{
    // Parts outside the image are ignored, but a region wholly outside is false, not a match for
    // want of samples.
    const QRect inside = region.intersected(image.rect());
    if (inside.isEmpty())
        return false;
    // QRect's bottom() and right() are the last pixels inside, hence <=. A 10x10 region is checked
    // at 25 points, and one mismatch is enough to fail it.
    for (int y = inside.top(); y <= inside.bottom(); y += 2) {
        for (int x = inside.left(); x <= inside.right(); x += 2) {
            if (!colourNear(QColor(image.pixel(x, y)), colour, tolerance))
                return false;
        }
    }
    return true;
}

QColor accentColour()
{
    return QColor(QStringLiteral("#e0592a"));
}

namespace x11 {

// winId() creates the native window if there is none yet. A null pointer gives 0, which X uses for
// no window.
unsigned long windowId(const QWindow* window)
{
    return window != nullptr ? static_cast<unsigned long>(window->winId()) : 0;
}

void sendDeleteWindow(unsigned long window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, here Qt. It is handled only when the event loop runs next, so follow this with
    // eventually().
    XSendEvent(observer(), window, False, NoEventMask, &event);
    XSync(observer(), False);
}

// The list is empty both for a window without states and for one that no longer exists.
QStringList netWmState(unsigned long window)
{
    QStringList names;
    for (unsigned long value : longProperty(window, "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(observer(), value);
        if (name != nullptr) {
            names.append(QString::fromLatin1(name));
            XFree(name);
        }
    }
    return names;
}

std::vector<unsigned long> stackingOrder()
{
    return longProperty(DefaultRootWindow(observer()), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

// Gives 0 when the property is missing as well as when the window manager reports no active
// window.
unsigned long activeWindow()
{
    const auto values = longProperty(DefaultRootWindow(observer()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return values.empty() ? 0 : values.front();
}

void iconify(unsigned long window)
{
    // What a task bar or a key binding does: WM_CHANGE_STATE to the root.
    XIconifyWindow(observer(), window, DefaultScreen(observer()));
    // Only ensures that the server has the request; openbox acts on it later.
    XSync(observer(), False);
}

} // namespace x11

} // namespace shelltest
