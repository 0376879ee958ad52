// The applications the mapper offers, from the windows on the test's own X
// server, and the QML side that shows them.

#include "tests/apps/mapper/MapperTestSupport.h"

#include "apps/AppListModel.h"
#include "apps/AppsQmlTypes.h"
#include "bridge/platform/ProcessName.h"
#include "apps/mapper/EnumerateAppWindows.h"
#include "apps/mapper/KeyboardMapperViewModel.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/bridge/X11TestDisplay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

#include <iterator>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mappertest;

namespace appstest {
TestDisplay testDisplay()
{
    return {};
}
} // namespace appstest

namespace {

// A second program with a window of its own: `sleep`, once exec has shown.
struct ChildProcess {
    // Returns in the parent once the child carries its new name, so the fixture can put the
    // child's pid on windows right away.
    ChildProcess()
    {
        pid = fork();
        if (pid == 0) {
            execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            // Reached only if exec failed. Unlike exit, _exit does not run the test program's exit
            // handlers in the forked copy.
            _exit(127);
        }
        // Until exec takes hold the child still bears the test program's name. The wait is
        // bounded: 500 turns of 2 ms, about a second.
        for (int i = 0; i < 500 && executableNameOfProcess(pid) != "sleep"; ++i)
            usleep(2000);
    }
    ~ChildProcess()
    {
        kill(pid, SIGKILL);
        // Collects the killed child, which would otherwise stay as a zombie until the test program
        // ends.
        waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

class MapperWindowListTest : public ::testing::Test {
protected:
    // Makes six windows, of which three must be listed: editor, viewer and second. The others each
    // have one reason to be left out.
    void SetUp() override
    {
        resetMapperSettings();
        ASSERT_TRUE(client.isOpen());
        const unsigned long self = static_cast<unsigned long>(getpid());
        const unsigned long other = static_cast<unsigned long>(child.pid);
        editor = window("Editor", self, "_NET_WM_WINDOW_TYPE_NORMAL");
        viewer = window("Viewer \xe2\x80\x94 page 1", other, nullptr);
        second = window("Viewer \xe2\x80\x94 page 2", other, "_NET_WM_WINDOW_TYPE_DIALOG");
        // Left out for its window type, though it has a title and a pid.
        dock = window("Dock", self, "_NET_WM_WINDOW_TYPE_DOCK");
        popup = window("Popup", other, nullptr);
        // The popup is like the viewer in its missing type; being transient for another window is
        // what keeps it out.
        client.setWindows(popup, "WM_TRANSIENT_FOR", {viewer});
        untitled = window(nullptr, self, nullptr);
        // The three windows that remain keep this order, and the test expects the records in the
        // same order.
        client.setWindows(client.root(), "_NET_CLIENT_LIST", {editor, dock, viewer, popup, untitled, second});
        client.sync();
    }
    // The list sits on the root window, which outlives the test's own windows, so it must be
    // removed by hand.
    void TearDown() override { client.deleteProperty(client.root(), "_NET_CLIENT_LIST"); }

    // A null title or type leaves that property unset, which is a case of its own and not the same
    // as an empty value.
    XWindow window(const char* title, unsigned long pid, const char* type)
    {
        const XWindow w = client.createWindow(0, 0, 40, 40, true);
        if (title)
            client.setUtf8Property(w, "_NET_WM_NAME", title);
        client.setCardinal(w, "_NET_WM_PID", pid);
        if (type)
            client.setAtoms(w, "_NET_WM_WINDOW_TYPE", {type});
        return w;
    }

    static std::string self() { return executableNameOfProcess(getpid()); }

    X11TestDisplay client;
    ChildProcess child;
    XWindow editor = 0, viewer = 0, second = 0, dock = 0, popup = 0, untitled = 0;
};

TEST_F(MapperWindowListTest, TheWindowsAnApplicationListShowsBecomeOneRowPerProgram)
{
    const std::vector<AppWindowRecord> records = enumerateAppWindows();
    struct Expected {
        std::uint32_t pid;
        std::string exe;
        std::string title;
    };
    const Expected expected[] = {
        {static_cast<std::uint32_t>(getpid()), self(), "Editor"},
        {static_cast<std::uint32_t>(child.pid), "sleep", "Viewer \xe2\x80\x94 page 1"},
        {static_cast<std::uint32_t>(child.pid), "sleep", "Viewer \xe2\x80\x94 page 2"},
    };
    // Must hold before the loop, which indexes both sequences with one counter.
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].processId, expected[i].pid) << i;
        EXPECT_EQ(records[i].executableFileName, expected[i].exe) << i;
        EXPECT_EQ(records[i].windowTitle, expected[i].title) << i;
    }

    MapperAppFixture fixture;
    KeyboardMapperViewModel viewModel(*fixture.app);
    QSignalSpy changed(&viewModel, &KeyboardMapperViewModel::appListModelChanged);
    EXPECT_EQ(viewModel.appListModel(), nullptr);
    viewModel.updateAppListModel();
    ASSERT_EQ(changed.count(), 1);
    AppListModel* rows = viewModel.appListModel();
    ASSERT_NE(rows, nullptr);
    QStringList names;
    for (int row = 0; row < rows->rowCount(); ++row)
        names << rows->appId(row);
    // A blank row leads, then one row per program: the two viewer windows share "sleep", so three
    // records give two names and three rows in all.
    QStringList wanted{"", "sleep", QString::fromStdString(self())};
    // Starts after the blank entry to keep it first. The test program's name is known only at run
    // time, so its place relative to "sleep" has to be computed, ignoring case.
    std::sort(wanted.begin() + 1, wanted.end(),
              [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    EXPECT_EQ(names, wanted);

    // A fresh list replaces the old one, which is deleted once the views
    // heard of the change: a view still bound to it would touch it then.
    QPointer<AppListModel> old = rows;
    bool oldAliveWhenAnnounced = false;
    QObject::connect(&viewModel, &KeyboardMapperViewModel::appListModelChanged, [&] {
        // Runs inside the emit, as a view's handler would, and reads the old list to show that it
        // is still usable at that moment.
        oldAliveWhenAnnounced = !old.isNull() && old->rowCount() == 3;
    });
    viewModel.updateAppListModel();
    EXPECT_TRUE(oldAliveWhenAnnounced);
    EXPECT_EQ(changed.count(), 2);
    // No event loop runs here, so the pending deletion has to be delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

// QML holds the view model as a context property and makes an AppListModel
// of its own from the module the application registers.
TEST_F(MapperWindowListTest, QmlDrivesTheViewModelAndTheListThroughTheEngine)
{
    // Must come before the component is compiled, since its import needs the registered module.
    registerAppsQmlTypes();
    MapperAppFixture fixture;
    KeyboardMapperViewModel viewModel(*fixture.app);

    QQmlEngine engine;
    // Set before create(), because onCompleted already calls the view model. The view model is
    // declared before the engine and so outlives it.
    engine.rootContext()->setContextProperty("viewModel", &viewModel);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQml 2.15
import com.virovov.qml 1.0

QtObject {
    property AppListModel own: AppListModel {}
    property string ownBlank: own.appId(0) + "|" + own.rowCount()
    property string held
    property string tapped
    property bool exist
    property int rows
    property string firstApp
    property string lastApp

    Component.onCompleted: {
        viewModel.clearBindings(5)
        viewModel.bindPoseToKeyPress(1, "on", Qt.Key_A, Qt.ControlModifier, "down")
        viewModel.bindPoseToKeyPress(1, "off", Qt.Key_A, Qt.ControlModifier, "up")
        viewModel.bindPoseToKeyPress(2, "on", Qt.Key_Shift, Qt.ShiftModifier | Qt.AltModifier, "press")
        held = viewModel.keyboardStringForPose(1)
        tapped = viewModel.keyboardStringForPose(2)
        exist = viewModel.doBindingsExist
        viewModel.updateAppListModel()
        rows = viewModel.appListModel.rowCount()
        firstApp = viewModel.appListModel.appId(0)
        lastApp = viewModel.appListModel.appId(rows - 1)
    }
}
)",
                      QUrl("qrc:/mapper-test.qml"));
    // onCompleted has run by the time create() returns, so the properties can be read at once.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // A list without rows answers appId(0) with blank text, and its count of 0 follows the bar.
    EXPECT_EQ(root->property("ownBlank").toString(), "|0");
    // A "down" on entering the pose and an "up" on leaving it read as holding the key; a "press"
    // has no such prefix. Shift as both key and modifier is named once.
    EXPECT_EQ(root->property("held").toString(), "Hold Ctrl+A");
    EXPECT_EQ(root->property("tapped").toString(), "Alt+Shift");
    EXPECT_TRUE(root->property("exist").toBool());
    EXPECT_EQ(root->property("rows").toInt(), 3);
    EXPECT_EQ(root->property("firstApp").toString(), "");
    // Either "sleep" or the test program sorts last, depending on the program's name, so only a
    // non-blank value is asked for.
    EXPECT_FALSE(root->property("lastApp").toString().isEmpty());
}

} // namespace
