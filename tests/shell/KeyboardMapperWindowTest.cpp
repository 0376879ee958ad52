/*
 * Drives the mapper window with synthetic clicks and key presses, then checks the result in the
 * view model, the app, the exported file and a script host. A shared fixture builds the app on
 * recording doubles and a temporary export directory, and its helpers open the window and pick
 * combo entries. Each test opens the window first, because input only lands once the window is
 * shown and focused. The last test follows one binding from the window through export and
 * installation to the key events its script sends.
 */
#include "apps/AppListModel.h"
#include "apps/mapper/IConnectorInstallOffer.h"
#include "apps/mapper/IMapperMessages.h"
#include "apps/mapper/KeyboardMapperApp.h"
#include "apps/mapper/KeyboardMapperViewModel.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/KeyTables.h"
#include "scripting/QControlScheme.h"
#include "shell/KeyboardMapperWindow.h"
#include "tests/scripting/SchemeDoubles.h"
#include "tests/shell/support/QuickItems.h"
#include "tests/shell/support/WindowTest.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace shelltest;

namespace {

// Stands in for the install prompt and keeps the offered paths in order, so a test can check both
// which file was offered and that it was offered once.
class RecordingInstallOffer : public IConnectorInstallOffer {
public:
    void offerInstall(const QString& path) override { paths << path; }
    QStringList paths;
};

// Collects export errors instead of showing them; a test expects the list to stay empty and prints
// it when it does not.
class RecordingMessages : public IMapperMessages {
public:
    void showExportError(const QString& text) override { errors << text; }
    QStringList errors;
};

class KeyboardMapperWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before anything that builds a widget, since Qt requires the application object to
        // exist by then.
        windowTestApp();
        // Settings stored by an earlier test or run must not reach this one.
        QSettings().clear();
        KeyboardMapperApp::Services services;
        services.installOffer = &offer;
        services.messages = &messages;
        // The fixture does not create the subdirectory under the temporary one.
        services.exportDirectory = exports.path() + QStringLiteral("/keyboard_mapper/");
        services.windowFactory = KeyboardMapperWindow::factory();
        app = std::make_unique<KeyboardMapperApp>(KeyboardMapperCollaborators{}, nullptr, services);
    }
    void TearDown() override
    {
        // The app goes before the settings are cleared, so anything it stores while being
        // destroyed is wiped too.
        app.reset();
        QSettings().clear();
    }

    KeyboardMapperWindow& open()
    {
        // The call hands back no window, so the loop below looks for it among the application's
        // top-level widgets.
        app->showKeyboardMapperWindow();
        KeyboardMapperWindow* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* mapperWindow = qobject_cast<KeyboardMapperWindow*>(widget))
                window = mapperWindow;
        }
        EXPECT_NE(window, nullptr) << "the app's window factory made no mapper window";
        // Visibility is tested first because windowHandle() is null until the native window
        // exists.
        EXPECT_TRUE(eventually([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
        // Keys reach the scene's items only while the window has the focus.
        EXPECT_TRUE(eventually([&] {
            // Activation is only a request that the window system may delay or ignore, so it is
            // repeated whenever the condition is evaluated again.
            if (!window->isActiveWindow())
                window->activateWindow();
            return window->isActiveWindow() && window->hasFocus();
        }));
        return *window;
    }

    // Picks entry `index` of a combo box as the keyboard does.
    static void choose(KeyboardMapperWindow& window, const char* combo, int index)
    {
        QQuickItem* box = findItem(window, combo);
        ASSERT_NE(box, nullptr) << combo;
        // Key events are sent to the window, which passes them to the item holding focus; without
        // this another control would take the Down presses.
        box->forceActiveFocus();
        ASSERT_TRUE(eventually([&] { return box->hasActiveFocus(); })) << combo;
        // Moves downwards only: from entry 0, index 3 takes three presses, and a box already at or
        // past the index gets none.
        while (box->property("currentIndex").toInt() < index) {
            const int before = box->property("currentIndex").toInt();
            QTest::keyClick(&window, Qt::Key_Down);
            // Ends the loop when a press has no effect, which would otherwise repeat forever. A
            // failed assertion leaves this helper only, and the calling test carries on.
            ASSERT_NE(box->property("currentIndex").toInt(), before) << combo << " does not move";
        }
    }

    // This and the two doubles are declared before the app, so they outlive it; the app's services
    // hold pointers to the doubles.
    QTemporaryDir exports;
    RecordingInstallOffer offer;
    RecordingMessages messages;
    std::unique_ptr<KeyboardMapperApp> app;
};

TEST_F(KeyboardMapperWindowTest, TheAppOpensItAsAFixedDialogOverItsOwnViewModel)
{
    KeyboardMapperWindow& window = open();
    // These pointers turn null when their objects are destroyed, which is how the end of the test
    // sees that closing deleted both.
    QPointer<KeyboardMapperWindow> guard(&window);
    QPointer<KeyboardMapperViewModel> viewModel(&window.viewModel());
    ASSERT_EQ(window.status(), QQuickWidget::Ready);
    EXPECT_EQ(window.source(), QUrl(QStringLiteral("qrc:/KeyboardMapperWindow.qml")));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vav Keyboard Mapper"));
    // Comparing the masked value with the whole mask requires every dialog flag; a plain non-zero
    // test would pass with just one.
    EXPECT_EQ(window.windowFlags() & kDialogWindowFlags, kDialogWindowFlags);
    EXPECT_FALSE(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window.size(), QSize(600, 500));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.rootContext()->contextProperty("viewModel").value<QObject*>(), viewModel.data());

    const QImage shot = screenshot(window, QStringLiteral("keyboard-mapper"), [](const QImage& image) {
        // The colour count keeps a frame with just the header painted from being accepted.
        return regionHasColour(image, QRect(1, 1, 590, 5), accentColour()) && distinctColours(image) >= 5;
    });
    EXPECT_EQ(shot.size(), QSize(600, 500));
    EXPECT_TRUE(regionHasColour(shot, QRect(1, 1, 590, 5), accentColour())) << "accent header missing";
    // Each pose row starts with its picture on an accent disc.
    for (int pose = 1; pose <= 4; ++pose) {
        QQuickItem* row = findItem(window, QStringLiteral("action%1").arg(pose))->parentItem();
        // Samples 11 pixels from the row's left edge at half its height: a row 60 high gives (11,
        // 30) in its own coordinates. Mapping to the scene gives image pixels, as the shot has the
        // window's size.
        const QPoint disc = row->mapToScene(QPointF(8 + 3, row->height() / 2)).toPoint();
        EXPECT_TRUE(colourNear(shot.pixelColor(disc), accentColour(), 30)) << "pose " << pose;
    }

    // A second open raises the same window; closing it ends it and its view
    // model.
    app->showKeyboardMapperWindow();
    EXPECT_EQ(guard.data(), &window);
    window.close();
    // Deletion may only happen once the event loop runs, so it is waited for. The window reference
    // must not be used afterwards.
    EXPECT_TRUE(eventually([&] { return guard.isNull() && viewModel.isNull(); }));
}

TEST_F(KeyboardMapperWindowTest, BindingsMadeInTheWindowReachTheModel)
{
    KeyboardMapperWindow& window = open();
    KeyboardMapperViewModel& model = window.viewModel();
    const QImage unbound = screenshot(window, QStringLiteral("keyboard-mapper-unbound"), [](const QImage& image) {
        return regionHasColour(image, QRect(1, 1, 590, 5), accentColour());
    });

    // Fist: a tapped Ctrl+Z, captured with its modifier.
    choose(window, "action1", 1);
    // The click gives the capture field the key press that follows. Entry 1 of the action box has
    // to be chosen first, as it makes this a key binding.
    ASSERT_TRUE(clickItem(window, "keyCapture1"));
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model.keyboardStringForPose(1), QStringLiteral("Ctrl+Z"));
    EXPECT_TRUE(model.doBindingsExist());

    // Held instead of tapped: one binding for the pose's start, one for its end.
    choose(window, "mode1", 1);
    EXPECT_EQ(model.keyboardStringForPose(1), QStringLiteral("Hold Ctrl+Z"));

    // A key the mapper cannot send is refused; the binding stays.
    QQuickItem* capture = findItem(window, "keyCapture1");
    ASSERT_TRUE(clickItem(window, capture));
    QTest::keyClick(&window, Qt::Key_MediaPlay);
    EXPECT_EQ(model.keyboardStringForPose(1), QStringLiteral("Hold Ctrl+Z"));

    // Wave in: a right click.
    choose(window, "action2", 3);
    EXPECT_EQ(model.mouseStringForPose(2), QStringLiteral("Right Click"));
    // The row's label is checked beside the model, since either could change without the other.
    EXPECT_EQ(findItem(window, "binding2")->property("text").toString(), QStringLiteral("Right Click"));
    choose(window, "mode2", 1);
    EXPECT_EQ(model.mouseStringForPose(2), QStringLiteral("Hold Right Click"));
    EXPECT_EQ(findItem(window, "binding2")->property("text").toString(), QStringLiteral("Hold Right Click"));
    // The screen catches up with the rows.
    const QImage bound = screenshot(window, QStringLiteral("keyboard-mapper-bindings"),
                                    [&](const QImage& image) { return image != unbound; });
    EXPECT_NE(bound, unbound);

    // Back to nothing.
    QQuickItem* action2 = findItem(window, "action2");
    action2->forceActiveFocus();
    // The choose() helper cannot move upwards, so three presses take the box from 3 through 2 and
    // 1 to 0.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&window, Qt::Key_Up);
    EXPECT_EQ(action2->property("currentIndex").toInt(), 0);
    EXPECT_EQ(model.mouseStringForPose(2), QString());
    EXPECT_EQ(model.actionForPose(2), QString());

    // The mapper's switch.
    ASSERT_FALSE(app->userEnabled());
    ASSERT_TRUE(clickItem(window, "activateSwitch"));
    EXPECT_TRUE(app->userEnabled());
}

TEST_F(KeyboardMapperWindowTest, AKeyBoundInTheWindowAndExportedGivesAConnectorThatPressesIt)
{
    KeyboardMapperWindow& window = open();
    KeyboardMapperViewModel& model = window.viewModel();
    // A fixed list keeps the test independent of the windows open on the desktop. It must be set
    // before the refresh that reads it.
    model.setWindowLister([] {
        return std::vector<AppWindowRecord>{{101, "gedit", "notes"}, {102, "mousepad", "todo"}};
    });
    ASSERT_TRUE(clickItem(window, "refreshApplications"));
    // Two windows give three rows, because the list has one extra entry ahead of them; entry 2,
    // chosen below, is therefore mousepad.
    ASSERT_TRUE(eventually([&] { return model.appListModel() && model.appListModel()->rowCount() == 3; }));

    choose(window, "action1", 1);
    ASSERT_TRUE(clickItem(window, "keyCapture1"));
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(model.keyboardStringForPose(1), QStringLiteral("Ctrl+Z"));

    EXPECT_FALSE(findItem(window, "exportButton")->isEnabled()) << "export without an application or a name";
    choose(window, "applicationList", 2);
    ASSERT_TRUE(clickItem(window, "connectorName"));
    QTest::keyClicks(&window, QStringLiteral("Pad Keys"));
    ASSERT_TRUE(eventually([&] { return findItem(window, "exportButton")->isEnabled(); }));
    ASSERT_TRUE(clickItem(window, "exportButton"));

    ASSERT_TRUE(messages.errors.isEmpty()) << messages.errors.join(' ').toStdString();
    ASSERT_EQ(offer.paths.size(), 1);
    // The file name keeps the space typed in the connector name, while the identifier below drops
    // it: "Pad Keys" becomes "PadKeys".
    EXPECT_EQ(offer.paths[0], exports.path() + QStringLiteral("/keyboard_mapper/Pad Keys.vav"));
    EXPECT_EQ(app->pendingExportedScriptId(), QStringLiteral("com.virovov.keyboardmapper.PadKeys"));
    QFile file(offer.paths[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The script is kept in memory, so the later steps need neither the app nor the file.
    const std::string text = file.readAll().toStdString();

    // Once the connector is installed it takes over, and the window says so.
    app->setUserEnabled(true);
    QQuickItem* status = findItem(window, "status");
    ASSERT_NE(status, nullptr);
    const QString hint = status->property("text").toString();
    // The recording offer installs nothing, so the test reports the installation itself, using the
    // identifier the app is waiting for.
    app->onControlSchemeInstalledChanged(QStringLiteral("com.virovov.keyboardmapper.PadKeys"), true);
    EXPECT_FALSE(app->userEnabled());
    EXPECT_FALSE(findItem(window, "activateSwitch")->property("checked").toBool());
    EXPECT_NE(status->property("text").toString(), hint);

    // The written connector in a script host of its own.
    window.close();
    // With the app gone, the key events below can only come from the script. The window and model
    // references are dead from here on.
    app.reset();
    scriptingtest::SchemeFixture fixture;
    QVav* vav = fixture.addVav(1);
    fixture.orvs->add(vav);
    std::unique_ptr<QControlScheme> scheme = fixture.scheme(text, true);
    ASSERT_TRUE(scheme->functioning()) << (fixture.console.lines.empty() ? "" : fixture.console.lines[0]);
    EXPECT_EQ(scheme->identifier(), QStringLiteral("com.virovov.keyboardmapper.PadKeys"));
    // The script must apply to the application chosen in the list and to no other one offered
    // there.
    EXPECT_TRUE(scheme->appliesTo(QStringLiteral("mousepad"), QStringLiteral("todo")));
    EXPECT_FALSE(scheme->appliesTo(QStringLiteral("gedit"), QStringLiteral("notes")));

    scheme->setActive(true);
    Q_EMIT vav->poseChanged(0, 5); // the double tap unlocks
    Q_EMIT vav->unlocked(0);
    // Drops whatever the unlock produced, so the comparison below sees the fist pose alone.
    fixture.keys.clearEvents();
    Q_EMIT vav->poseChanged(0, 1);
    const std::string ctrl = std::to_string(qtKeyToKeyIndex(Qt::Key_Control));
    const std::string z = std::to_string(qtKeyToKeyIndex(Qt::Key_Z));
    // The modifier encloses the key: Ctrl goes down before Z and comes up after it. A tap releases
    // both without waiting for the pose to end.
    EXPECT_EQ(fixture.keys.events(),
              (std::vector<std::string>{"key " + ctrl + " down", "key " + z + " down", "key " + z + " up",
                                        "key " + ctrl + " up"}));
    // The streamed message is evaluated only on failure, when the list has at least one line, so
    // indexing it is valid.
    EXPECT_TRUE(fixture.console.lines.empty()) << fixture.console.lines[0];
}

} // namespace
