/*
 * Checks, against a real X server, which program and title X11WindowSystem reports for the active
 * window and which windows it lists. The fixture's client creates windows and writes properties,
 * and X11WindowSystem objects read them back. Most tests build a window, make it active with
 * activate() and compare what probe() returns. A second system object, whose process lookup
 * answers 0, brings out the sources used when the server cannot name the owner. Tests that need
 * another process fork one and end it themselves.
 */
#include "bridge/platform/X11WindowSystem.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bridge/platform/ProcessName.h"
#include "tests/support/Eventually.h"

#include "X11TestDisplay.h"

#include <X11/Xlib.h>

namespace {

// The first child of the root with WM_NAME `name`; 0 when there is none.
XWindow topLevelNamed(X11TestDisplay& display, const char* name)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display.display(), display.root(), &root, &parent, &children, &count))
        return 0;
    XWindow found = 0;
    // XQueryTree lists children from the bottom of the stack up, so among several windows of that
    // name the lowest is returned. A window without WM_NAME makes XFetchName return 0 and is
    // passed over.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* windowName = nullptr;
        if (XFetchName(display.display(), children[i], &windowName) && windowName) {
            if (std::string(windowName) == name)
                found = children[i];
            XFree(windowName);
        }
    }
    if (children)
        XFree(children);
    return found;
}

std::string ownExecutableName()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink() does not terminate the text, so its length comes from n; a failure gives an empty
    // string. Without a slash, rfind() returns npos, npos + 1 wraps to 0, and the whole string is
    // returned.
    const std::string full(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    return full.substr(full.rfind('/') + 1);
}

// No window manager runs: the test plays its part and keeps the EWMH
// properties on the root itself.
class X11WindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.isOpen());
        ASSERT_TRUE(windows.isOpen());
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the display may not be
        // open. The root window outlives the test's connection, and properties left on it would be
        // seen by the next test.
        if (client.isOpen()) {
            client.deleteProperty(client.root(), "_NET_ACTIVE_WINDOW");
            client.deleteProperty(client.root(), "_NET_CLIENT_LIST");
        }
    }

    XWindow appWindow(const std::string& title)
    {
        const XWindow w = client.createWindow(10, 10, 100, 100, false);
        client.setUtf8Property(w, "_NET_WM_NAME", title);
        // The pid is the test's own, so the expected program name is ownExecutableName(). The
        // window stays unmapped, since its properties can be read either way.
        client.setCardinal(w, "_NET_WM_PID", static_cast<unsigned long>(getpid()));
        return w;
    }

    void activate(XWindow w) { client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {w}); }

    std::pair<std::string, std::string> probe() { return probe(windows); }
    static std::pair<std::string, std::string> probe(X11WindowSystem& system)
    {
        // The strings start out filled so that a probe which leaves one untouched shows up as
        // "stale" rather than passing for an empty answer.
        std::string app = "stale";
        std::string title = "stale";
        EXPECT_TRUE(system.probe(app, title));
        return {app, title};
    }

    // Declared before the window systems, so its constructor has already waited for a server that
    // is still starting when they connect.
    X11TestDisplay client;
    X11WindowSystem windows;
    // As for clients of another machine: the X server cannot tell their
    // process.
    X11WindowSystem serverCannotTell{"", [](_XDisplay*, unsigned long) { return 0L; }};
};

TEST_F(X11WindowSystemTest, ReadsTheActiveWindowsProgramAndTitle)
{
    const XWindow notes = appWindow("notes.txt \xe2\x80\x94 Editor");
    const XWindow todo = appWindow("todo.txt");
    activate(notes);
    EXPECT_EQ(probe(), std::make_pair(ownExecutableName(), std::string("notes.txt \xe2\x80\x94 Editor")));
    activate(todo);
    EXPECT_EQ(probe(), std::make_pair(ownExecutableName(), std::string("todo.txt")));
}

TEST_F(X11WindowSystemTest, TitleSources)
{
    struct Case {
        const char* name;
        const char* property;
        bool utf8;
        std::string value;
        std::string expected;
    };
    const std::string emoji = "\xf0\x9f\x98\x80"; // two UTF-16 units
    // The limit counts UTF-16 units. After 1022 letters the emoji's two units would reach 1024, so
    // the whole pair goes and 1022 remain; after 1021 letters it ends exactly at 1023 and only
    // "tail" is cut.
    const Case cases[] = {
        {"WM_NAME in Latin-1", "WM_NAME", false, "caf\xe9", "caf\xc3\xa9"},
        {"WM_NAME in UTF-8", "WM_NAME", true, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"a 2000-character title is cut to 1023", "_NET_WM_NAME", true, std::string(2000, 'x'),
         std::string(1023, 'x')},
        {"exactly 1023 units stay", "_NET_WM_NAME", true, std::string(1023, 'y'), std::string(1023, 'y')},
        {"the cut never splits a surrogate pair", "_NET_WM_NAME", true, std::string(1022, 'z') + emoji + "tail",
         std::string(1022, 'z')},
        {"a pair just inside the limit stays", "_NET_WM_NAME", true, std::string(1021, 'z') + emoji + "tail",
         std::string(1021, 'z') + emoji},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case keeps a property set by one case from answering for the next.
        const XWindow w = client.createWindow(0, 0, 50, 50, false);
        if (c.utf8)
            client.setUtf8Property(w, c.property, c.value);
        else
            client.setLatin1Property(w, c.property, c.value);
        activate(w);
        EXPECT_EQ(probe().second, c.expected);
        // QString::size() counts UTF-16 units, unlike the byte length of the std::string.
        EXPECT_LE(QString::fromStdString(probe().second).size(), 1023);
    }
}

TEST_F(X11WindowSystemTest, UnknownPartsComeBackEmpty)
{
    // No active window at all.
    EXPECT_EQ(probe(), std::make_pair(std::string(), std::string()));
    // An active window of 0.
    activate(0);
    EXPECT_EQ(probe(), std::make_pair(std::string(), std::string()));

    // A window without a pid, class or title, of a client whose process
    // the X server cannot tell.
    const XWindow bare = client.createWindow(0, 0, 50, 50, false);
    activate(bare);
    EXPECT_EQ(probe(serverCannotTell), std::make_pair(std::string(), std::string()));

    // A pid that belongs to no process.
    const XWindow orphan = appWindow("orphan");
    // This number lies far above the highest pid Linux hands out. The title must still arrive, as
    // one unknown part does not empty the other.
    client.setCardinal(orphan, "_NET_WM_PID", 0x7ffffffe);
    activate(orphan);
    EXPECT_EQ(probe(serverCannotTell), std::make_pair(std::string(), std::string("orphan")));
}

// Many plain X clients (xev among them) set no _NET_WM_PID: the X server
// tells whose window it is.
TEST_F(X11WindowSystemTest, NamesAWindowWithoutAPidByTheProcessOfItsClient)
{
    const pid_t xev = fork();
    if (xev == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl("/usr/bin/xev", "xev", static_cast<char*>(nullptr));
        // If exec fails, _exit() ends the child without running exit handlers or static
        // destructors copied from the parent, which could disturb the X connections both processes
        // share.
        _exit(127);
    }
    ASSERT_GT(xev, 0);
    XWindow window = 0;
    // Failures from here to waitpid() are non-fatal on purpose: an ASSERT would return from the
    // test and leave xev running. The wait is needed because xev takes a moment to connect and
    // name its window.
    EXPECT_TRUE(vavtest::eventually(
        [&] {
            window = topLevelNamed(client, "Event Tester");
            return window != 0;
        },
        std::chrono::seconds(10)));
    if (window != 0) {
        activate(window);
        EXPECT_EQ(probe(), std::make_pair(std::string("xev"), std::string("Event Tester")));
        EXPECT_EQ(windows.processName(window), "xev");
        // Without the server's answer there is nothing left to go by: xev
        // sets no WM_CLASS.
        EXPECT_EQ(probe(serverCannotTell).first, "");
    }
    kill(xev, SIGKILL);
    waitpid(xev, nullptr, 0);

    // One of the test's own windows, a pid on it or not.
    const XWindow bare = client.createWindow(0, 0, 50, 50, false);
    client.setUtf8Property(bare, "_NET_WM_NAME", "no pid");
    activate(bare);
    EXPECT_EQ(probe(), std::make_pair(ownExecutableName(), std::string("no pid")));
    // The server can name this window's client, so a pid of no process must not change the answer.
    client.setCardinal(bare, "_NET_WM_PID", 0x7ffffffe);
    EXPECT_EQ(probe(), std::make_pair(ownExecutableName(), std::string("no pid")));
}

// Where neither the window nor the X server names a process, the instance
// part of WM_CLASS names the application.
TEST_F(X11WindowSystemTest, FallsBackToTheInstanceOfTheWindowClass)
{
    struct Case {
        const char* name;
        std::string windowClass; // WM_CLASS's bytes, instance and class; none when empty
        unsigned long pid;       // _NET_WM_PID, or none when 0
        std::string expected;
    };
    const std::string own = ownExecutableName();
    // The lengths are given because a std::string built from a literal alone stops at the first
    // zero byte. Each name counts with its terminator: 5 + 1 + 5 + 1 = 12, and 0 + 1 + 5 + 1 = 7
    // for the empty instance.
    const Case cases[] = {
        {"the instance, not the class", std::string("xterm\0XTerm\0", 12), 0, "xterm"},
        {"a pid of no process", std::string("xterm\0XTerm\0", 12), 0x7ffffffe, "xterm"},
        {"a pid that names a process comes first", std::string("xterm\0XTerm\0", 12),
         static_cast<unsigned long>(getpid()), own},
        {"an empty instance", std::string("\0XTerm\0", 7), 0, ""},
        {"no class at all", std::string(), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XWindow w = client.createWindow(0, 0, 50, 50, false);
        if (!c.windowClass.empty())
            client.setLatin1Property(w, "WM_CLASS", c.windowClass);
        if (c.pid != 0)
            client.setCardinal(w, "_NET_WM_PID", c.pid);
        activate(w);
        EXPECT_EQ(probe(serverCannotTell).first, c.expected);
    }
}

// Windows close between two polls all the time; Xlib's default handler would
// end the process on the BadWindow errors that follow.
TEST_F(X11WindowSystemTest, WindowThatVanishedGivesEmptyStrings)
{
    const XWindow w = appWindow("closing");
    activate(w);
    // _NET_ACTIVE_WINDOW still holds the id after this, so the probe follows it to a window that
    // no longer exists.
    client.destroyWindow(w);
    EXPECT_EQ(probe(), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(windows.windowTitle(w), "");
    EXPECT_EQ(windows.processName(w), "");
}

TEST_F(X11WindowSystemTest, ListsTheWindowsAnApplicationListShows)
{
    // A second process with windows of its own, and one that has ended.
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    // Reaping the child matters: until then it is a zombie whose pid still has an entry in /proc.
    waitpid(ended, nullptr, 0);
    // exec has happened once /proc shows the new image.
    for (int i = 0; i < 500 && executableNameOfProcess(child) != "sleep"; ++i)
        usleep(2000);

    const unsigned long self = static_cast<unsigned long>(getpid());
    // A null title or a pid of 0 leaves that property off the window altogether, which is not the
    // same as an empty value.
    auto window = [&](const char* title, unsigned long pid, bool map = true) {
        const XWindow w = client.createWindow(0, 0, 50, 50, map);
        if (title)
            client.setUtf8Property(w, "_NET_WM_NAME", title);
        if (pid)
            client.setCardinal(w, "_NET_WM_PID", pid);
        return w;
    };
    const XWindow editor = window("editor", self);
    client.setAtoms(editor, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
    const XWindow dialog = window("save as", static_cast<unsigned long>(child));
    // Types are listed in order of preference. Dialog before normal is expected in the list, while
    // the palette below, utility before normal, is not, so the trailing normal type must not
    // decide.
    client.setAtoms(dialog, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL"});
    const XWindow untyped = window(nullptr, self);
    client.setLatin1Property(untyped, "WM_NAME", "plain");
    // Never mapped, but marked hidden as a window manager marks a minimised window, so it has to
    // be listed.
    const XWindow minimised = window("minimised", self, false);
    client.setAtoms(minimised, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});

    // The windows from here to gone must all be left out, each for a reason of its own: dock type,
    // utility type, skip-taskbar state, transient for another window, no title, no pid, a process
    // that has ended, and a destroyed window.
    const XWindow panel = window("panel", self);
    client.setAtoms(panel, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    const XWindow palette = window("palette", self);
    client.setAtoms(palette, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL"});
    const XWindow tool = window("tool", self);
    client.setAtoms(tool, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"});
    const XWindow popup = window("popup", self);
    client.setWindows(popup, "WM_TRANSIENT_FOR", {editor});
    const XWindow untitled = window(nullptr, self);
    const XWindow noPid = window("no pid", 0);
    const XWindow orphan = window("orphan", static_cast<unsigned long>(ended));
    const XWindow gone = window("gone", self);
    client.destroyWindow(gone);

    // Windows to be left out stand between those to be kept, so the check also covers that the
    // scan goes on after skipping one and keeps the order of the list.
    client.setWindows(client.root(), "_NET_CLIENT_LIST",
                      {editor, panel, dialog, palette, tool, popup, untitled, noPid, orphan, gone, untyped, minimised});

    // The list is taken while the child still runs, because the name "sleep" can only be read from
    // a live process.
    const std::vector<TopLevelWindow> listed = windows.topLevelWindows();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    struct Expected {
        XWindow id;
        unsigned long pid;
        std::string app;
        std::string title;
    };
    const Expected expected[] = {
        {editor, self, ownExecutableName(), "editor"},
        {dialog, static_cast<unsigned long>(child), "sleep", "save as"},
        {untyped, self, ownExecutableName(), "plain"},
        {minimised, self, ownExecutableName(), "minimised"},
    };
    // Fatal, because the loop below uses the index of listed for expected too and would run past
    // its end if more windows came back.
    ASSERT_EQ(listed.size(), std::size(expected));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].id, expected[i].id) << i;
        EXPECT_EQ(listed[i].processId, expected[i].pid) << i;
        EXPECT_EQ(listed[i].appName, expected[i].app) << i;
        EXPECT_EQ(listed[i].title, expected[i].title) << i;
    }

    // A root without the property must give an empty list, as when no window manager keeps one.
    client.deleteProperty(client.root(), "_NET_CLIENT_LIST");
    EXPECT_TRUE(windows.topLevelWindows().empty());
}

} // namespace
