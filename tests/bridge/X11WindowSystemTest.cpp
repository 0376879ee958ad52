#include "bridge/platform/X11WindowSystem.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <unistd.h>

#include "X11TestDisplay.h"

#include <X11/Xlib.h>

namespace {

std::string ownExecutableName()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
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
        if (client.isOpen()) {
            client.deleteProperty(client.root(), "_NET_ACTIVE_WINDOW");
            client.deleteProperty(client.root(), "_NET_CLIENT_LIST");
        }
    }

    XWindow appWindow(const std::string& title)
    {
        const XWindow w = client.createWindow(10, 10, 100, 100, false);
        client.setUtf8Property(w, "_NET_WM_NAME", title);
        client.setCardinal(w, "_NET_WM_PID", static_cast<unsigned long>(getpid()));
        return w;
    }

    void activate(XWindow w) { client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {w}); }

    std::pair<std::string, std::string> probe()
    {
        std::string app = "stale";
        std::string title = "stale";
        EXPECT_TRUE(windows.probe(app, title));
        return {app, title};
    }

    X11TestDisplay client;
    X11WindowSystem windows;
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
        const XWindow w = client.createWindow(0, 0, 50, 50, false);
        if (c.utf8)
            client.setUtf8Property(w, c.property, c.value);
        else
            client.setLatin1Property(w, c.property, c.value);
        activate(w);
        EXPECT_EQ(probe().second, c.expected);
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

    // A window without a pid or title.
    const XWindow bare = client.createWindow(0, 0, 50, 50, false);
    activate(bare);
    EXPECT_EQ(probe(), std::make_pair(std::string(), std::string()));

    // A pid that belongs to no process.
    const XWindow orphan = appWindow("orphan");
    client.setCardinal(orphan, "_NET_WM_PID", 0x7ffffffe);
    activate(orphan);
    EXPECT_EQ(probe(), std::make_pair(std::string(), std::string("orphan")));
}

// Windows close between two polls all the time; Xlib's default handler would
// end the process on the BadWindow errors that follow.
TEST_F(X11WindowSystemTest, WindowThatVanishedGivesEmptyStrings)
{
    const XWindow w = appWindow("closing");
    activate(w);
    client.destroyWindow(w);
    EXPECT_EQ(probe(), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(windows.windowTitle(w), "");
    EXPECT_EQ(windows.processName(w), "");
}

TEST_F(X11WindowSystemTest, ListsTheWindowsAnApplicationListShows)
{
    const XWindow editor = client.createWindow(0, 0, 50, 50, true);
    client.setUtf8Property(editor, "_NET_WM_NAME", "editor");
    client.setCardinal(editor, "_NET_WM_PID", static_cast<unsigned long>(getpid()));
    client.setAtoms(editor, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});

    const XWindow dialog = client.createWindow(0, 0, 50, 50, true);
    client.setUtf8Property(dialog, "_NET_WM_NAME", "save as");
    client.setAtoms(dialog, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});

    const XWindow untyped = client.createWindow(0, 0, 50, 50, true);
    client.setLatin1Property(untyped, "WM_NAME", "plain");

    const XWindow panel = client.createWindow(0, 0, 50, 50, true);
    client.setAtoms(panel, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    const XWindow tool = client.createWindow(0, 0, 50, 50, true);
    client.setAtoms(tool, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"});
    const XWindow minimised = client.createWindow(0, 0, 50, 50, true);
    client.setAtoms(minimised, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
    const XWindow unmapped = client.createWindow(0, 0, 50, 50, false);
    const XWindow gone = client.createWindow(0, 0, 50, 50, true);
    client.destroyWindow(gone);

    client.setWindows(client.root(), "_NET_CLIENT_LIST",
                      {editor, panel, dialog, tool, minimised, unmapped, gone, untyped});

    const std::vector<TopLevelWindow> listed = windows.topLevelWindows();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, editor);
    EXPECT_EQ(listed[0].appName, ownExecutableName());
    EXPECT_EQ(listed[0].title, "editor");
    EXPECT_EQ(listed[1].id, dialog);
    EXPECT_EQ(listed[1].title, "save as");
    EXPECT_EQ(listed[2].id, untyped);
    EXPECT_EQ(listed[2].title, "plain");

    client.deleteProperty(client.root(), "_NET_CLIENT_LIST");
    EXPECT_TRUE(windows.topLevelWindows().empty());
}

} // namespace
