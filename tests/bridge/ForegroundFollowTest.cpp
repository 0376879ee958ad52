/*
 * Runs QForegroundWindowInfo over the real X11 probe against a private Xvfb server. Desktop starts
 * the server, and openbox on request, then opens, renames and closes windows over its own
 * connection, while the follower looks at the same display by name. One test lets openbox keep the
 * active window; the others write that property themselves. Since changes reach the follower
 * asynchronously, expectations are retried while the event loop runs, and counts of probes, thread
 * sleeps and X errors show how much work it did.
 */
#include "bridge/platform/IForegroundProbe.h"
#include "bridge/platform/QForegroundWindowInfo.h"
#include "bridge/platform/X11WindowSystem.h"
#include "tests/bridge/support/QtTestApp.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using bridgetest::eventually;
using namespace std::chrono_literals;

namespace {

using Pair = std::pair<std::string, std::string>;

// Windows made by Desktop carry this process's id, so this is the application name the follower
// should report. For a link to /tmp/out/tests the result is "tests".
std::string ownExecutableName()
{
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives an empty name.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string full(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return full.substr(full.rfind('/') + 1);
}

// Returns the child's id, or -1 when fork fails, which stop() ignores. Of the descriptors from 3
// to 255 the child keeps only keepFd.
pid_t spawn(const std::vector<std::string>& args, int keepFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // The child would otherwise inherit the test's pipe ends and X connection and hold them
        // open for as long as it runs.
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keepFd)
                close(fd);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    // kill with -1 would signal every process the user may signal, and with 0 the test's own
    // process group, so a child that was not started must not get that far.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Reaps the child, so no zombie stays behind and it is really gone when the call returns.
    waitpid(pid, nullptr, 0);
}

// A private X server for one test, with openbox when asked, and a client of
// the test's own that makes windows as an application would.
class Desktop {
public:
    // A failure returns early and leaves client_ null, so callers must check isUp() before using
    // the desktop. The destructor still runs and stops whatever was started.
    explicit Desktop(bool windowManager)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // With -displayfd Xvfb picks a free display number itself and writes it to the pipe once
        // it accepts connections, so servers running side by side do not collide.
        xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-nolisten",
                       "tcp"},
                      fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd waiting{fds[0], POLLIN, 0};
        // The number may arrive in pieces, so reading goes on up to the newline. The parent has
        // closed its copy of the write end: if Xvfb dies, read returns 0 at once instead of the
        // poll waiting out its 30 seconds.
        while (number.find('\n') == std::string::npos && poll(&waiting, 1, 30000) > 0) {
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, std::size_t(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return;
        // "7" and a newline become ":7".
        name_ = ":" + number.substr(0, number.find('\n'));
        client_ = XOpenDisplay(name_.c_str());
        if (!client_)
            return;
        if (windowManager) {
            // openbox finds its server through this variable, which it inherits over fork, so it
            // has to be set before the spawn.
            setenv("DISPLAY", name_.c_str(), 1);
            openbox_ = spawn({"openbox", "--sm-disable"});
            // openbox announces itself through _NET_SUPPORTING_WM_CHECK.
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!hasRootProperty("_NET_SUPPORTING_WM_CHECK") && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            // It announces itself before it takes windows in: a window mapped
            // in between stays unmanaged. Wait until one is taken.
            bool ready = false;
            while (!ready && std::chrono::steady_clock::now() < deadline) {
                // Each round maps a new window, since one that openbox missed would stay unmanaged
                // however long it waited. The one-second limit leaves time for further rounds
                // before the shared deadline.
                const Window w = openWindow("warming up", 1s);
                ready = managed(w);
                closeWindow(w);
            }
        }
    }

    ~Desktop()
    {
        // The connection goes first, while the server still runs: Xlib ends the whole process when
        // it finds its server gone. openbox is a client too and is stopped before Xvfb.
        if (client_)
            XCloseDisplay(client_);
        stop(openbox_);
        stop(xvfb_);
    }

    // openbox_ stays -1 when no window manager was asked for, and then the connection alone
    // decides. client_ is tested first because the property query needs it.
    bool isUp() const { return client_ != nullptr && (openbox_ < 0 || hasRootProperty("_NET_SUPPORTING_WM_CHECK")); }
    const std::string& name() const { return name_; }

    // A top-level window as an application makes it (a window manager
    // manages it and gives it the focus).
    Window openWindow(const std::string& title, std::chrono::milliseconds manageTimeout = 10s)
    {
        const Window w = XCreateSimpleWindow(client_, DefaultRootWindow(client_), 10, 10, 200, 100, 0, 0, 0);
        rename(w, title);
        // Xlib takes 32-bit property items as an array of long, even where long has 64 bits, so a
        // pid_t must not be passed directly.
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(client_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XWMHints hints{};
        hints.flags = InputHint;
        // Tells the window manager that the window accepts keyboard focus, which it needs in order
        // to become the active one.
        hints.input = True;
        XSetWMHints(client_, w, &hints);
        XMapWindow(client_, w);
        XSync(client_, False);
        // A window manager takes the window in its own time, and ignores
        // requests about it until then.
        const auto deadline = std::chrono::steady_clock::now() + manageTimeout;
        // Skipped without openbox, as nobody would then keep the list that managed() reads. When
        // the time runs out the window is returned all the same.
        while (openbox_ > 0 && !managed(w) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return w;
    }

    void rename(Window w, const std::string& title)
    {
        XChangeProperty(client_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        XSync(client_, False);
    }

    void closeWindow(Window w)
    {
        // The XSync that follows returns only after the server has handled the request, so the
        // window no longer exists when the caller goes on.
        XDestroyWindow(client_, w);
        XSync(client_, False);
    }

    // Asks the window manager to activate `w`, as a task bar does.
    void activate(Window w)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager
        event.xclient.data.l[1] = CurrentTime;
        // Window managers receive such requests as events on the root window under these two
        // masks. The call returns before the manager has acted, so callers have to wait for the
        // effect.
        XSendEvent(client_, DefaultRootWindow(client_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XSync(client_, False);
    }

    // Plays a window manager that keeps _NET_ACTIVE_WINDOW (and nothing else).
    void setActiveProperty(Window w)
    {
        // Again a long, as Xlib expects for 32-bit items.
        const unsigned long value = w;
        XChangeProperty(client_, DefaultRootWindow(client_), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(client_, False);
    }

private:
    Atom atom(const char* name) { return XInternAtom(client_, name, False); }

    // Tells whether the window manager has listed w in _NET_CLIENT_LIST. A missing property leaves
    // data null and counts as not managed.
    bool managed(Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        // The length is in 32-bit units, so up to 1024 window ids are read.
        if (XGetWindowProperty(client_, DefaultRootWindow(client_), atom("_NET_CLIENT_LIST"), 0, 1024, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success
            && data != nullptr) {
            const auto* windows = reinterpret_cast<const unsigned long*>(data);
            found = std::find(windows, windows + count, w) != windows + count;
        }
        if (data)
            XFree(data);
        return found;
    }

    bool hasRootProperty(const char* name) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(client_, name, False);
        // The query succeeds for a missing property too, and only the returned type, 0 in that
        // case, tells the difference. One unit of data is enough to learn that.
        const bool found = XGetWindowProperty(client_, DefaultRootWindow(client_), property, 0, 1, False,
                                              AnyPropertyType, &type, &format, &count, &after, &data) == Success
            && type != 0;
        if (data)
            XFree(data);
        return found;
    }

    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
    std::string name_;
    Display* client_ = nullptr;
};

// The real X11 probe, with a count of the times it is asked.
class CountedProbe : public IForegroundProbe {
public:
    explicit CountedProbe(const std::string& display)
        : windows(display)
    {
    }
    bool probe(std::string& appName, std::string& windowTitle) override
    {
        // Only these calls count as asking; the change-watching calls below pass through
        // uncounted.
        ++probes;
        return windows.probe(appName, windowTitle);
    }
    int watchChanges() override { return windows.watchChanges(); }
    bool takeChanges() override { return windows.takeChanges(); }
    bool changesCovered() const override { return windows.changesCovered(); }

    X11WindowSystem windows;
    int probes = 0;
};

// Application name first, title second. With no active window to report, the tests expect both
// empty, equal to Pair().
Pair current(const QForegroundWindowInfo& info)
{
    Pair pair;
    info.current(pair.first, pair.second);
    return pair;
}

// Times this thread gave up the processor (to sleep) so far.
long voluntarySwitches()
{
    // Read per thread, so that switches of other threads in the process do not count.
    std::ifstream status("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matching at position 0 keeps out the "nonvoluntary_ctxt_switches:" line, which contains
        // the same text. A value of 57 after the colon and a tab gives 57, since stol skips the
        // white space.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

// Unlike a plain sleep, this lets timers and socket events on the thread be handled while the time
// passes.
void runEventLoopFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// X errors the process's non-fatal handler reports.
int g_xErrors = 0;
// Takes the place of the Qt message handler and forwards nothing, so other messages are dropped
// while it is installed.
void countXErrors(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QStringLiteral("X error")))
        ++g_xErrors;
}

class ForegroundFollowTest : public ::testing::Test {
protected:
    void SetUp() override { bridgetest::qtTestApp(); }
};

TEST_F(ForegroundFollowTest, FollowsTheWindowManagerByEventsAndSleepsWhileNothingChanges)
{
    Desktop desktop(true);
    ASSERT_TRUE(desktop.isUp()) << "Xvfb or openbox did not start";
    CountedProbe probe(desktop.name());
    QForegroundWindowInfo info(&probe, 100);
    const std::string self = ownExecutableName();

    // Filled in by the first two steps and used by the later ones through reference captures, so
    // the steps form one sequence and cannot be reordered.
    Window alpha = 0;
    Window beta = 0;
    const struct {
        const char* what;
        std::function<void()> act;
        Pair expected;
    } steps[] = {
        {"a window opens", [&] { desktop.activate(alpha = desktop.openWindow("alpha")); }, {self, "alpha"}},
        {"a second one opens", [&] { desktop.activate(beta = desktop.openWindow("beta")); }, {self, "beta"}},
        {"the first is activated", [&] { desktop.activate(alpha); }, {self, "alpha"}},
        {"it is renamed", [&] { desktop.rename(alpha, "alpha, renamed"); }, {self, "alpha, renamed"}},
        {"the other one is renamed", [&] { desktop.rename(beta, "beta, renamed"); }, {self, "alpha, renamed"}},
        {"the active one closes", [&] { desktop.closeWindow(alpha); }, {self, "beta, renamed"}},
    };
    // The last step also shows that beta's new title, set while alpha was active, is reported once
    // the focus falls back to beta.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_TRUE(eventually([&] { return current(info) == step.expected; }, 10s))
            << current(info).first << " / " << current(info).second;
        EXPECT_FALSE(info.isPolling());
    }

    // Nothing changes: nothing is asked, and the thread sleeps throughout.
    runEventLoopFor(200ms);
    // Taken after 200 ms of event handling, so that leftovers from the last step do not count as
    // activity.
    const int probes = probe.probes;
    const long switches = voluntarySwitches();
    runEventLoopFor(2000ms);
    EXPECT_EQ(probe.probes, probes);
    // The one wake-up is the end of the wait itself.
    EXPECT_LE(voluntarySwitches() - switches, 2);
}

TEST_F(ForegroundFollowTest, PollsWhileNoWindowManagerKeepsTheActiveWindow)
{
    Desktop desktop(false);
    ASSERT_TRUE(desktop.isUp()) << "Xvfb did not start";
    CountedProbe probe(desktop.name());
    QForegroundWindowInfo info(&probe, 50);
    EXPECT_TRUE(info.isPolling());
    runEventLoopFor(500ms);
    // A low bound for half a second, which leaves room for a slow machine.
    EXPECT_GE(probe.probes, 3) << "the poll stands in for the events";
    EXPECT_EQ(current(info), Pair());

    // A window manager that starts keeping the property is followed by its
    // events from then on.
    const Window w = desktop.openWindow("late");
    // Without openbox, openWindow does not wait for a manager, and the window becomes active only
    // through this property.
    desktop.setActiveProperty(w);
    EXPECT_TRUE(eventually([&] { return current(info) == Pair(ownExecutableName(), "late"); }, 10s));
    EXPECT_FALSE(info.isPolling());
    desktop.rename(w, "later");
    EXPECT_TRUE(eventually([&] { return current(info) == Pair(ownExecutableName(), "later"); }, 10s));
}

// Some window managers leave _NET_ACTIVE_WINDOW naming a window after it is
// destroyed; every question about it then draws X errors (and a log line
// each).
TEST_F(ForegroundFollowTest, AWindowSeenGoneIsNotAskedAboutAgain)
{
    // The handler sees debug messages of this category only while they are enabled.
    QLoggingCategory::setFilterRules(QStringLiteral("vez.bridge.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(countXErrors);
    Desktop desktop(false);
    ASSERT_TRUE(desktop.isUp()) << "Xvfb did not start";
    const std::string self = ownExecutableName();

    const struct {
        const char* what;
        bool goneBeforeTheStart;
    } cases[] = {
        {"destroyed while active", false},
        {"already gone when the follower starts", true},
    };
    // Both cases share one server but get their own window, probe and follower.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Window w = desktop.openWindow("closing");
        desktop.setActiveProperty(w);
        // Nobody clears the property here, so it names a destroyed window before the follower
        // first looks.
        if (c.goneBeforeTheStart)
            desktop.closeWindow(w);
        CountedProbe probe(desktop.name());
        QForegroundWindowInfo info(&probe, 20);
        if (!c.goneBeforeTheStart) {
            ASSERT_TRUE(eventually([&] { return current(info) == Pair(self, "closing"); }, 10s));
            desktop.closeWindow(w);
        }
        // Drops the errors of the previous case and of the setup, leaving those of the next
        // second.
        g_xErrors = 0;
        runEventLoopFor(1000ms);
        EXPECT_EQ(current(info), Pair());
        // At most the one check that found it gone.
        EXPECT_LE(g_xErrors, 2);
        // The property still exists though its window is gone, and that must not send the follower
        // back to polling.
        EXPECT_FALSE(info.isPolling());
    }
    // The handler and the filter rules are process-wide, so they are put back for the tests that
    // run later.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
}

} // namespace
