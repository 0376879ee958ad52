// The quick-launch menu on a real X server with a compositing manager: its
// rows and model, the window's geometry, pointing and exit animations, and
// the controller's states driven through its gesture detectors. The program
// is built twice, for a screen 1080 and 700 pixels high.

#include "apps/AppMenuController.h"
#include "apps/AppMenuModel.h"
#include "apps/AppMenuWindow.h"
#include "apps/DynamicAppMenuItem.h"
#include "apps/KeyboardWindow.h"
#include "apps/StaticConnectorMenuItem.h"
#include "apps/StaticWebAppMenuItem.h"
#include "bridge/agents/IActiveAgentProvider.h"
#include "bridge/agents/IVavControlAgent.h"
#include "bridge/control/VavEventDistributor.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/Preferences.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/QuickWindowTestSupport.h"
#include "tests/bridge/support/FixedPriorityRequester.h"
#include "tests/usage/CapturingReporter.h"
#include "tests/support/UrlRecorder.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>

#include <cmath>
#include <memory>
#include <sstream>

using appstest::eventually;

// The height comes from the build, so that the same tests run once with the menu at its full size
// and once with a menu that the screen limits.
appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    display.xvfb.screens = {"1280x" + std::to_string(VAV_TEST_SCREEN_HEIGHT) + "x24"};
    display.xvfb.compositor = true;
    return display;
}

namespace {

// The height of a fully open menu: the screen less 42 pixels, but at most 850. A screen of 1080
// gives min(1038, 850) = 850 and one of 700 gives 658.
const float kOpenHeight = std::min(static_cast<float>(VAV_TEST_SCREEN_HEIGHT) - 42.0f, 850.0f);

// Heights and positions come out of animations and float arithmetic, so less than one pixel of
// difference counts as equal.
bool near(float a, float b)
{
    return std::fabs(a - b) < 1.0f;
}

// The first item under `root` (in the scene, depth first) of that objectName.
QQuickItem* findItem(QQuickItem* root, const char* name)
{
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String(name))
            return child;
        // A child's whole subtree is searched before its next sibling, and null comes back when no
        // item matches. Callers test for null, since a row's items may not be there yet while the
        // scene is being built.
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// An agent with fixed answers. The setters drop their argument, so it stays enabled by the user
// and inactive whatever the controller does with it; the tests use it for its name in the menu's
// connector row.
class FakeAgent : public IVavControlAgent {
public:
    QString name() const override { return QStringLiteral("Presentation Mode"); }
    QString identifier() const override { return QStringLiteral("test.agent"); }
    QString filePath() const override { return QString(); }
    QString detailsUrl() const override { return QString(); }
    QString supportedApplicationName() const override { return QString(); }
    bool functioning() const override { return true; }
    bool developerAgent() const override { return false; }
    bool scriptAgent() const override { return false; }
    void setUserEnabled(bool) override {}
    bool userEnabled() const override { return true; }
    void setActive(bool) override {}
    bool isActive() const override { return false; }
    bool wantsMousePointer() const override { return false; }
    QString iconSource() const override { return QString(); }
    QString inactiveIconSource() const override { return QString(); }
    bool hasOpenAction() const override { return false; }
    void doOpenAction() override {}
    bool appliesTo(const QString&, const QString&) const override { return true; }
};

class FakeAgentProvider : public IActiveAgentProvider {
public:
    // Null means that no agent is in the foreground. Tests set and clear this pointer to make the
    // connector row come and go; the provider does not own the agent.
    IVavControlAgent* agent = nullptr;
    IVavControlAgent* activeAgent() override { return agent; }
};

class AppMenuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        appstest::isolateSettingsAndWatchQml();
        // Builds the recorder before the first test, so that it is there before any row opens an
        // address. It is a function static, so the suites derived from this one share a single
        // recorder.
        recorder();
    }
    static vavtest::UrlRecorder& recorder()
    {
        static vavtest::UrlRecorder r;
        return r;
    }

    void SetUp() override
    {
        // The recorder outlives the single test, so addresses opened by an earlier one are dropped
        // here.
        recorder().urls.clear();
        Preferences::instance().setEnableQuickLaunchMenu(true);
    }

    void TearDown() override
    {
        // Windows that were left to deleteLater go now, while the test is still running. The
        // message check after this then also covers what QML prints as they are destroyed, and
        // nothing spills into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(appstest::takeQmlMessages(), QStringList());
    }
};

// --- Rows and model -------------------------------------------------------

TEST_F(AppMenuTest, RowKindsToggleAsTheirKindSays)
{
    // One flag serves both the dynamic and the connector row: turning the dynamic row on makes the
    // connector row active too, which is how the refused toggle further down comes about.
    bool on = false;
    int activations = 0;
    DynamicAppMenuItem bare(QStringLiteral("Bare"), QStringLiteral("x.png"), QStringLiteral("S"));
    DynamicAppMenuItem dynamic(QStringLiteral("Dyn"), QStringLiteral("x.png"), QStringLiteral("S"));
    dynamic.setActiveTest([&] { return on; });
    dynamic.setActivateAction([&] { on = true; ++activations; });
    dynamic.setDeactivateAction([&] { on = false; });
    StaticConnectorMenuItem connector(QStringLiteral("Conn"), QStringLiteral("x.png"), QStringLiteral("S"));
    connector.setActiveTest([&] { return on; });
    connector.setActivateAction([&] { ++activations; });
    connector.setDisabledMessageFunction([] { return QStringLiteral("WHY"); });
    StaticWebAppMenuItem web(QStringLiteral("Web"), QStringLiteral("x.png"), QStringLiteral("S"),
                             QStringLiteral("https://example.org/page"));

    AppMenuModel model;
    // The last entry is a null item on purpose: the model still counts it as a row, but gives no
    // data for it and refuses to toggle it.
    model.setItems({&bare, &dynamic, &connector, &web, nullptr});
    ASSERT_EQ(model.rowCount(), 5);
    const QHash<int, QByteArray> roles = model.roleNames();
    // Roles are checked by number as well as by name, so a role inserted in the middle of the enum
    // shows up here.
    EXPECT_EQ(roles.value(257), "name");
    EXPECT_EQ(roles.value(263), "isActive");
    EXPECT_EQ(model.data(model.index(2), 260).toString(), QStringLiteral("WHY"));
    EXPECT_EQ(model.data(model.index(2), 262).toBool(), false); // a connector row cannot be turned off
    EXPECT_FALSE(model.data(model.index(4), 257).isValid());   // no item
    EXPECT_FALSE(model.data(model.index(0), 264).isValid());   // no such role

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_FALSE(model.toggle(0)) << "a row without actions does nothing";
    EXPECT_FALSE(model.toggle(4));
    EXPECT_TRUE(model.toggle(1));
    EXPECT_TRUE(on);
    // The flag is on through row 1, so the connector row counts as active and refuses. Once row 1
    // has been toggled off, the same call succeeds.
    EXPECT_FALSE(model.toggle(2)) << "an active connector row cannot be toggled off";
    EXPECT_TRUE(model.toggle(1));
    EXPECT_FALSE(on);
    EXPECT_TRUE(model.toggle(2));
    // One activation from the dynamic row and one from the connector row. The connector's action
    // leaves the flag alone, so it does not become active by being chosen.
    EXPECT_EQ(activations, 2);
    EXPECT_TRUE(model.toggle(3));
    EXPECT_TRUE(model.toggle(3));
    EXPECT_FALSE(model.isActive(3)) << "a web row never shows as active";
    EXPECT_EQ(recorder().texts(), QStringList({"https://example.org/page", "https://example.org/page"}));
    // Eight toggles were tried; rows 0 and 4 and the active connector row refused, which leaves
    // five that acted. A refused toggle must not send a refresh.
    EXPECT_EQ(changed.count(), 5) << "one refresh per toggle that acted";

    changed.clear();
    // Row -1 stands for the whole list: one signal that spans rows 0 to 4, not one signal per row.
    model.refreshRow(-1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 4);
}

TEST_F(AppMenuTest, TheSixteenBuiltInRowsHaveTheirNamesImagesAndAddresses)
{
    // Built with empty mouse hooks and no agent provider or usage reporter: the built-in rows must
    // not depend on any of them.
    AppMenuController controller({}, nullptr, nullptr);
    const QList<IAppMenuItem*> rows = controller.model().items();
    ASSERT_EQ(rows.size(), 16);
    const QStringList names = {"Vav Mouse", "Vav Keyboard", "Netflix", "YouTube", "Hulu", "Facebook", "Twitter",
                               "Pinterest", "Google+", "Gmail", "Outlook", "Yahoo Mail", "Google News",
                               "The Weather Channel", "Google Slides", "Prezi"};
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(names.at(i).toStdString());
        EXPECT_EQ(rows.at(i)->name(), names.at(i));
        EXPECT_EQ(rows.at(i)->sectionTitle(), i < 2 ? QStringLiteral("VAV CONTROL") : QStringLiteral("APPLICATIONS"));
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/") + rows.at(i)->imageSource())) << "no image in the resources";
        // The first two rows control the armband's own apps; from index 2 on each row must be a
        // web row with an https address.
        if (i >= 2) {
            const auto* web = dynamic_cast<StaticWebAppMenuItem*>(rows.at(i));
            ASSERT_NE(web, nullptr);
            EXPECT_EQ(QUrl(web->address()).scheme(), QStringLiteral("https"));
        }
    }
    // Rows 12 and 14 are Google News and Google Slides, whose addresses are told apart by their
    // path.
    EXPECT_EQ(QUrl(dynamic_cast<StaticWebAppMenuItem*>(rows.at(12))->address()).path(), QStringLiteral("/news"));
    EXPECT_EQ(QUrl(dynamic_cast<StaticWebAppMenuItem*>(rows.at(14))->address()).path(),
              QStringLiteral("/presentation/"));
}

// --- The window -----------------------------------------------------------

class AppMenuWindowTest : public AppMenuTest {
protected:
    void SetUp() override
    {
        AppMenuTest::SetUp();
        // Two rows in the first section and four in the second, so the list has a header at its
        // top and another between rows 1 and 2. The pitch test counts on these positions.
        for (int i = 0; i < 6; ++i) {
            rows.push_back(std::make_unique<StaticWebAppMenuItem>(
                QStringLiteral("Row %1").arg(i), QStringLiteral("assets/app_menu/web-prezi.png"),
                i < 2 ? QStringLiteral("FIRST") : QStringLiteral("SECOND"), QStringLiteral("https://example.org/")));
            list.append(rows.back().get());
        }
        model.setItems(list);
        window = std::make_unique<AppMenuWindow>(&model);
    }
    void TearDown() override
    {
        // The window goes before the base class looks at the QML messages, so that those from its
        // destruction are counted, and before the model that it reads.
        window.reset();
        AppMenuTest::TearDown();
    }

    bool settlesAt(float height)
    {
        // The height is animated, so it is polled, for up to 20 seconds to allow for a loaded
        // machine.
        return eventually([&] { return near(window->menuHeight(), height); }, std::chrono::seconds(20));
    }
    void open()
    {
        window->setPullProgress(1.0f);
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(settlesAt(kOpenHeight));
    }

    // Owns the items; the list and the model hold plain pointers to them. Members are destroyed in
    // reverse order, so the window and the model go before the items.
    std::vector<std::unique_ptr<IAppMenuItem>> rows;
    QList<IAppMenuItem*> list;
    AppMenuModel model;
    std::unique_ptr<AppMenuWindow> window;
};

TEST_F(AppMenuWindowTest, PlacedAtTheTopCentreAndAsHighAsTheMenuNeeds)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->currentIndex(), -1) << "hidden";
    EXPECT_TRUE(near(window->maxMenuHeight(), kOpenHeight));

    window->showTab();
    EXPECT_TRUE(window->isVisible());
    // On a 1280 pixel wide screen QRect::center() gives 639, so the left edge is 639 + 1 - 235 =
    // 405, which centres a window 470 wide. With only the tab showing, the window is 64 high.
    EXPECT_EQ(window->geometry(), QRect(screen.center().x() + 1 - 235, 0, 470, 64));
    // The window lies over other programs: it must let clicks through, must not take the focus and
    // is placed without the window manager's say.
    EXPECT_TRUE(window->flags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(window->flags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(window->flags() & Qt::X11BypassWindowManagerHint);

    // A pull beyond the end stretches the menu by a tenth at most: progress 2.0 gives 935 pixels
    // for an open height of 850. Progress 1.0 comes last, because the steps after the loop need
    // the menu fully open.
    const struct {
        float progress;
        float height;
    } pulls[] = {{0.5f, kOpenHeight * 0.5f}, {2.0f, kOpenHeight * 1.1f}, {1.0f, kOpenHeight}};
    for (const auto& pull : pulls) {
        window->setPullProgress(pull.progress);
        EXPECT_TRUE(settlesAt(pull.height)) << pull.progress;
    }
    // An open menu's window spans the whole screen height, even though the menu drawn in it is
    // shorter.
    EXPECT_EQ(window->height(), screen.height());

    // A screen change re-places the window and keeps the menu open. The move
    // away is seen on the X server first, so the way back is a real one.
    const QPoint home(screen.center().x() + 1 - 235, 0);
    window->setPosition(0, 300);
    ASSERT_TRUE(eventually([&] { return window->position() == QPoint(0, 300); }));
    Q_EMIT QGuiApplication::primaryScreen()->availableGeometryChanged(screen);
    EXPECT_TRUE(eventually([&] { return window->position() == home; })) << "not re-placed";
    EXPECT_EQ(window->height(), screen.height());
    EXPECT_TRUE(settlesAt(kOpenHeight));

    // A progress below zero counts as closed. The window hides once the menu has closed, shrinks
    // back to the tab's 64 pixels and loses its highlighted row.
    window->setPullProgress(-3.0f);
    EXPECT_TRUE(eventually([&] { return !window->isVisible(); })) << "the closed menu hides its window";
    EXPECT_EQ(window->height(), 64);
    EXPECT_EQ(window->currentIndex(), -1);
}

TEST_F(AppMenuWindowTest, PitchMappingHighlightsRowsAndSnapsOffSectionHeaders)
{
    open();
    // Contents: header 0-35, rows 0 and 1 at 35-123-211, header 211-246,
    // rows 2.. from 246 in steps of 88.
    auto select = [&](float y) {
        // Turns a distance from the top of the menu into the pitch that points there: pitch 1 is
        // the top and 0 the bottom. With a menu 850 high, y = 220 becomes 1 - 220 / 850, about
        // 0.74.
        window->selectAtPitch(1.0f - y / window->menuHeight());
        return window->currentIndex();
    };
    // This point lies on the first header, which has no row above it, so the row below is taken.
    EXPECT_EQ(select(0.0f), 0) << "the top of the list";
    // The content positions given above hold only for an unscrolled list, and pointing near an
    // edge may have scrolled it.
    window->scrollToTop();
    // The header spans 211 to 246, so its middle is at 228.5: 220 snaps up to row 1 and 240 down
    // to row 2.
    EXPECT_EQ(select(220.0f), 1) << "upper half of a header: the row above";
    EXPECT_EQ(select(240.0f), 2) << "lower half of a header: the row below";
    EXPECT_EQ(select(300.0f), 2);

    const int bottomRow = window->currentIndex();
    // Pitch 0 points at the bottom edge. The result must lie between row 2, selected just before,
    // and row 5, the last one.
    window->selectAtPitch(0.0f);
    // Both screen heights give 5 here: 736 / 88 + 1 is 9 and 544 / 88 + 1 is 7, each cut to the
    // last row's index.
    const int lastVisible = std::min(5, static_cast<int>((kOpenHeight - 44.0f - 70.0f) / 88.0f) + 1);
    EXPECT_GE(window->currentIndex(), bottomRow);
    EXPECT_LE(window->currentIndex(), std::max(lastVisible, 5));
}

TEST_F(AppMenuWindowTest, ALaterExitAnimationReplacesTheStoredCallback)
{
    open();
    window->selectAtPitch(1.0f);
    ASSERT_EQ(window->currentIndex(), 0);
    std::vector<int> ran;
    window->activateSelectedItem([&] { ran.push_back(1); });
    // Started while the first animation still runs. Its callback takes the place of the first one,
    // so only 2 may be recorded.
    window->activateSelectedItem([&] { ran.push_back(2); });
    EXPECT_TRUE(eventually([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<int>{2});

    // A callback that closes the menu runs once, after the member is cleared.
    window->selectAtPitch(1.0f);
    int closes = 0;
    window->deactivateSelectedItem([&] {
        ++closes;
        window->setPullProgress(0.0f);
    });
    EXPECT_TRUE(eventually([&] { return !window->isVisible(); }));
    EXPECT_EQ(closes, 1);
}

// --- The controller -------------------------------------------------------

struct FakeMouseApp {
    bool on = false;
    // Null until the controller exists, because the controller needs the hooks in order to be
    // built; the fixture fills it in afterwards.
    AppMenuController* controller = nullptr;
    AppMenuController::MouseApp hooks()
    {
        // The lambdas keep a pointer to this object, so it must outlive the controller that holds
        // them. The third hook, which would pass on the armband, is left empty.
        return {[this] { return on; },
                [this](bool enabled) {
                    // The flag changes before the controller is told, so that a controller asking
                    // again from inside the call already finds the mouse off.
                    on = enabled;
                    if (!enabled && controller != nullptr)
                        controller->onMouseControlDisabled();
                },
                nullptr};
    }
};

class AppMenuControllerTest : public AppMenuTest {
protected:
    void SetUp() override
    {
        AppMenuTest::SetUp();
        armband = appstest::makeArmband(0x00112233aabb);
        // Synced before the controller gets the armband, so that the menu can open from the first
        // test step on.
        sync(vav::Arm::Right);
        controller = std::make_unique<AppMenuController>(mouse.hooks(), &agents, &usage);
        // Lets the mouse report back when it is turned off, which could not be set up before the
        // controller was built.
        mouse.controller = controller.get();
        controller->setVav(armband.vav.get());
    }
    void TearDown() override
    {
        // Only a keyboard window that was made is hidden; asking for the existing one must not
        // create it.
        if (KeyboardWindow* keyboard = controller->keyboard().existingWindow())
            keyboard->hide();
        // Destroyed before the base class runs the deferred deletions and reads the QML messages,
        // so that what the controller's windows leave behind is included.
        controller.reset();
        AppMenuTest::TearDown();
    }

    void sync(vav::Arm arm)
    {
        armband.vav->setArmSynced(1, arm, vav::XDirection::TowardWrist, 0.0f, vav::WarmupState::Warm);
    }

    // All that the tests look at in a menu state, compared as one value. Idle, for instance, is
    // {true, false, false, false, -1}: listening for a pull, not open, not pointing, not holding
    // the armband and no window shown.
    struct State {
        bool pullEnabled;
        bool reversed;
        bool pointing;
        bool owns;
        float height; // -1: no window shown
        bool operator==(const State& o) const
        {
            // A window shown with height 0 does not pass for a hidden one: 0 and -1 differ by
            // exactly 1, and near() asks for less.
            return pullEnabled == o.pullEnabled && reversed == o.reversed && pointing == o.pointing && owns == o.owns
                && near(height, o.height);
        }
    };
    State state()
    {
        AppMenuWindow* window = controller->existingMenuWindow();
        const bool shown = window != nullptr && window->isVisible();
        return {controller->pullDownDetector().isEnabled(), controller->pullDownDetector().isReversed(),
                controller->pointingDetector().isEnabled(),
                VavEventDistributor::instance().owner() == controller.get(), shown ? window->menuHeight() : -1.0f};
    }
    bool reaches(const State& wanted)
    {
        // The five values are read together on every poll, so they have to hold at the same moment
        // and not one after another.
        return eventually([&] { return state() == wanted; }, std::chrono::seconds(20));
    }

    FistPullDownGestureDetector& pull() { return controller->pullDownDetector(); }
    // Emits the detector's own signals in the order of a real gesture: the tab, the start of the
    // pull, its success. No armband motion is needed, so the test depends on the controller's
    // reaction alone.
    void openMenu()
    {
        Q_EMIT pull().fistPullDownGestureCanStartChanged(true);
        Q_EMIT pull().fistPullDownGestureStarted();
        Q_EMIT pull().fistPullDownGestureCompleted(true);
        ASSERT_TRUE(reaches({true, true, true, true, kOpenHeight}));
    }
    void chooseRow(int row)
    {
        AppMenuWindow* window = controller->existingMenuWindow();
        ASSERT_NE(window, nullptr);
        // One call may only scroll the list or hit a neighbouring row, so the selection is
        // repeated until the wanted row is current, up to 200 times.
        for (int i = 0; i < 200 && window->currentIndex() != row; ++i) {
            // Aims at the middle of the row: a 35 pixel header, 88 per row, a second header from
            // row 2 on, then half a row. Row 0 gives 79 and row 2 gives 35 + 176 + 35 + 44 = 290.
            const float y = 35.0f + 88.0f * row + (row >= 2 ? 35.0f : 0.0f) + 44.0f;
            window->selectAtPitch(1.0f - y / window->menuHeight());
        }
        ASSERT_EQ(window->currentIndex(), row);
    }
    QStringList events()
    {
        QStringList names;
        for (const auto& post : reporter.posts()) {
            const QString body = QString::fromStdString(post.body);
            // Takes the event's name straight out of the JSON text: the searched key, with its
            // quotes and colon, is 13 characters long, and the name runs from there to the next
            // quote. Posts without the key are passed over.
            const int at = body.indexOf(QStringLiteral("\"eventName\":\""));
            if (at >= 0)
                names.append(body.mid(at + 13, body.indexOf(QLatin1Char('"'), at + 13) - at - 13));
        }
        return names;
    }

    FakeMouseApp mouse;
    FakeAgent agent;
    FakeAgentProvider agents;
    usagetest::CapturingReporter reporter;
    std::ostringstream echo;
    // Holds pointers to the capturing reporter and the echo stream, so it is declared after both
    // and destroyed before them.
    VezUrezoraUsageReporter usage{&reporter, "00000000-0000-0000-0000-000000000000", true,
                                  UsageContext{"linux", "12", "1.0.1", "00000000-0000-0000-0000-000000000001"},
                                  &echo};
    appstest::TestArmband armband;
    std::unique_ptr<AppMenuController> controller;
};

TEST_F(AppMenuControllerTest, EveryStateOfTheMenuSetsDetectorsOwnerAndHeight)
{
    const State idle{true, false, false, false, -1.0f};
    EXPECT_EQ(state(), idle);

    // The tab alone already claims the armband's events, but pointing stays off until the menu is
    // open. The claim must be given back when the pull can no longer start.
    Q_EMIT pull().fistPullDownGestureCanStartChanged(true);
    EXPECT_TRUE(reaches({true, false, false, true, 44.0f})) << "tab shown";
    Q_EMIT pull().fistPullDownGestureCanStartChanged(false);
    EXPECT_TRUE(reaches(idle)) << "tab shown -> idle";

    Q_EMIT pull().fistPullDownGestureCanStartChanged(true);
    Q_EMIT pull().fistPullDownGestureStarted();
    // The menu follows the pull while it lasts: half way shows half the open height, 425 of 850
    // pixels.
    Q_EMIT pull().fistPullDownGestureUpdated(0.5f);
    EXPECT_TRUE(reaches({true, false, false, true, kOpenHeight * 0.5f})) << "opening pull";
    Q_EMIT pull().fistPullDownGestureCompleted(false);
    EXPECT_TRUE(reaches(idle)) << "a failed opening pull releases the armband";

    openMenu();
    Q_EMIT pull().fistPullDownGestureStarted();
    // Pointing stops as soon as the closing pull starts, so the arm's way through the pull does
    // not move the highlight. A failed pull has to switch it on again, which the next check
    // covers.
    EXPECT_FALSE(controller->pointingDetector().isEnabled()) << "closing pull";
    Q_EMIT pull().fistPullDownGestureCompleted(false);
    EXPECT_TRUE(reaches({true, true, true, true, kOpenHeight})) << "a failed closing pull leaves it open";
    Q_EMIT pull().fistPullDownGestureStarted();
    Q_EMIT pull().fistPullDownGestureCompleted(true);
    EXPECT_TRUE(reaches(idle)) << "closing pull -> idle";

    // Row chosen, then idle when its exit animation ends.
    openMenu();
    chooseRow(2);
    Q_EMIT controller->pointingDetector().pitchMappingDetectedSelection();
    // Read without waiting: pointing must already be off when the signal returns, while the menu
    // stays open for the row's exit animation. Only the end of the animation leads to idle.
    EXPECT_EQ(state().pointing, false);
    EXPECT_EQ(state().reversed, true);
    EXPECT_TRUE(reaches(idle));
    EXPECT_EQ(recorder().texts(), QStringList{"https://www.netflix.com/"});

    // Unsync, disconnect and a takeover close an open menu.
    openMenu();
    armband.vav->setArmUnsynced(2);
    EXPECT_TRUE(reaches(idle)) << "unsynced";
    // The arm was unsynced just now, so it is synced again before the menu is opened once more.
    sync(vav::Arm::Right);
    openMenu();
    bridgetest::FixedPriorityRequester guide{6};
    // Priority 6 takes the events away from the controller. The requester is removed afterwards,
    // or the controller could not become owner in the next openMenu().
    VavEventDistributor::instance().addRequester(&guide);
    EXPECT_TRUE(reaches(idle)) << "a higher priority took the events";
    VavEventDistributor::instance().removeRequester(&guide);
    openMenu();
    armband.vav->setDisconnected(3);
    EXPECT_TRUE(reaches(idle)) << "disconnected";
    // The detector's signal alone must not bring the tab up while the armband has no link.
    Q_EMIT pull().fistPullDownGestureCanStartChanged(true);
    EXPECT_TRUE(reaches(idle)) << "no tab for a disconnected armband";
    armband.vav->setConnected(4);

    openMenu();
    controller->setEnabled(false);
    // Disabling closes the menu and also turns the pull detector off, which is the difference from
    // idle. Enabling turns the detector on again, but the menu stays closed.
    EXPECT_TRUE(reaches({false, false, false, false, -1.0f})) << "disabled";
    controller->setEnabled(true);
    EXPECT_TRUE(reaches(idle));

    const QStringList reported = events();
    EXPECT_TRUE(reported.contains(QStringLiteral("QuickLaunchMenuTabHintAppearanceChanged"))) << reported.join(",").toStdString();
    EXPECT_TRUE(reported.contains(QStringLiteral("QuickLaunchMenuInteractionBegan")));
    EXPECT_TRUE(reported.contains(QStringLiteral("QuickLaunchMenuInteractionCompleted")));
    EXPECT_TRUE(reported.contains(QStringLiteral("QuickLaunchMenuApplicationEnabledStateChanged")));
}

TEST_F(AppMenuControllerTest, TheConnectorRowComesAndGoesWithTheForegroundAgent)
{
    auto begin = [&] {
        Q_EMIT pull().fistPullDownGestureCanStartChanged(true);
        Q_EMIT pull().fistPullDownGestureStarted();
        // The pull is ended as failed so that the menu is idle again and the next call is a new
        // pull. The connector row is brought up to date when a pull begins.
        Q_EMIT pull().fistPullDownGestureCompleted(false);
    };
    begin();
    EXPECT_EQ(controller->model().rowCount(), 16);
    agents.agent = &agent;
    begin();
    ASSERT_EQ(controller->model().rowCount(), 17);
    // The connector row goes in behind the two built-in control rows, so the web rows move down by
    // one and Netflix goes from 2 to 3.
    EXPECT_EQ(controller->model().name(2), QStringLiteral("Presentation Mode"));
    EXPECT_EQ(controller->model().name(3), QStringLiteral("Netflix"));
    begin(); // replaced by a fresh row; the old one goes after the reset
    EXPECT_EQ(controller->model().rowCount(), 17);
    EXPECT_EQ(controller->model().name(2), QStringLiteral("Presentation Mode"));
    agents.agent = nullptr;
    begin();
    EXPECT_EQ(controller->model().rowCount(), 16);
    EXPECT_EQ(controller->model().name(2), QStringLiteral("Netflix"));
}

TEST_F(AppMenuControllerTest, DisabledMessagesAndActiveTestsNeverMakeTheKeyboardWindow)
{
    agents.agent = &agent;
    // Starting a pull is enough to add the connector row, which then sits at row 2, after the
    // mouse at 0 and the keyboard at 1.
    Q_EMIT pull().fistPullDownGestureStarted();
    AppMenuModel& model = controller->model();
    auto message = [&] { return model.data(model.index(2), AppMenuModel::DisabledMessageRole).toString(); };

    struct Case {
        const char* name;
        bool mouseOn;
        bool keyboardUp;
        const char* message;
        bool connectorActive;
    };
    const Case cases[] = {
        {"neither", false, false, "", true},
        {"mouse on", true, false, "DEACTIVATE VAV MOUSE TO USE THIS", false},
        {"keyboard shown", false, true, "DEACTIVATE VAV KEYBOARD TO USE THIS", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set directly and not through the hook, so the controller is not told; the rows must find
        // out by asking.
        mouse.on = c.mouseOn;
        if (c.keyboardUp) {
            ASSERT_TRUE(model.toggle(1));
            ASSERT_TRUE(eventually([&] { return model.isActive(1); }));
        } else {
            EXPECT_EQ(controller->keyboard().existingWindow(), nullptr) << "asking made the keyboard window";
        }
        EXPECT_EQ(message(), QString::fromUtf8(c.message));
        EXPECT_EQ(model.isActive(2), c.connectorActive);
        EXPECT_EQ(model.isActive(0), c.mouseOn);
    }

    // Choosing the connector row hands the armband back: the keyboard hides.
    EXPECT_TRUE(model.toggle(2));
    EXPECT_TRUE(eventually([&] { return !model.isActive(1); }));
    // With the keyboard hidden and the mouse off, nothing else uses the armband and the connector
    // row counts as active, so choosing it again does nothing.
    EXPECT_TRUE(model.isActive(2));
    EXPECT_FALSE(model.toggle(2)) << "an active connector row does nothing";
}

TEST_F(AppMenuControllerTest, TurningThePreferenceOffStopsBothAppsAndTheGesture)
{
    mouse.on = true;
    ASSERT_TRUE(controller->model().toggle(1));
    ASSERT_TRUE(eventually([&] { return controller->model().isActive(1); }));

    Preferences::instance().setEnableQuickLaunchMenu(false);
    // The mouse is switched off within the call that changes the preference, while the keyboard
    // window may take a moment to hide and is waited for.
    EXPECT_FALSE(mouse.on);
    EXPECT_TRUE(eventually([&] { return !controller->model().isActive(1); }));
    EXPECT_FALSE(pull().isEnabled());
    controller->setEnabled(true);
    EXPECT_FALSE(pull().isEnabled()) << "enabling follows the preference";
    Preferences::instance().setEnableQuickLaunchMenu(true);
    // The earlier setEnabled(true) had no effect while the preference was off; setting the
    // preference back is what turns the gesture on.
    EXPECT_TRUE(pull().isEnabled());
}

TEST_F(AppMenuControllerTest, ASelectionThatDoesNothingLeavesTheMenuOpen)
{
    // Set before the menu opens, because the pull's start is what adds the row. With mouse and
    // keyboard off the row is active already, so choosing it is refused.
    agents.agent = &agent;
    openMenu();
    chooseRow(2); // the connector row, active already
    Q_EMIT controller->pointingDetector().pitchMappingDetectedSelection();
    EXPECT_EQ(state(), (State{true, true, true, true, kOpenHeight}));
    EXPECT_FALSE(events().contains(QStringLiteral("QuickLaunchMenuApplicationEnabledStateChanged")));

    // Hidden: nothing is chosen and no window is made.
    controller->setEnabled(false);
    // A hidden window is deleted a little later, so its absence has to be waited for before the
    // selection can show that none is made.
    ASSERT_TRUE(eventually([&] { return controller->existingMenuWindow() == nullptr; }));
    Q_EMIT controller->pointingDetector().pitchMappingDetectedSelection();
    EXPECT_EQ(controller->existingMenuWindow(), nullptr);
}

// A window that hid is deleted later; wanted again before that, the menu
// gets a new one, never the one about to go.
TEST_F(AppMenuControllerTest, TheTabWantedAgainAsTheMenuHidesGetsALiveWindow)
{
    openMenu();
    AppMenuWindow* closing = controller->existingMenuWindow();
    ASSERT_NE(closing, nullptr);
    closing->hide(); // as the closed menu hides itself
    Q_EMIT pull().fistPullDownGestureCanStartChanged(true);
    // Runs the pending deletion of the hidden window at once. From here on the old pointer may
    // dangle; only the window asked for anew is used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    AppMenuWindow* window = controller->existingMenuWindow();
    ASSERT_NE(window, nullptr) << "the tab went with the deleted window";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(eventually([&] { return controller->existingMenuWindow() == window && near(window->menuHeight(), 44.0f); }));
}

// The armband's own motion through the real detector: raised at rest, then a
// wave-in while up, then lowered. The tab must go and the armband be released.
TEST_F(AppMenuControllerTest, ANonRestPoseWhileTheArmIsUpDoesNotKeepTheArmband)
{
    auto pitch = [&](float p) {
        // A rotation by -p radians about the y axis, which the detector reads as pitch p. For p =
        // 1 the quaternion is about (0.878, 0, -0.479, 0).
        Q_EMIT armband.vav->orientationReceived(1, QQuaternion(std::cos(p / 2), 0.0f, std::sin(-p / 2), 0.0f));
    };
    auto pose = [&](vav::Pose p) {
        // The stored pose changes before the signal goes out, so that a slot which reads the pose
        // from the armband finds the new one.
        armband.vav->setPose(p);
        Q_EMIT armband.vav->poseChanged(1, static_cast<uint>(p));
    };
    pitch(1.0f);
    pose(vav::Pose::Rest);
    pose(vav::Pose::WaveIn);
    EXPECT_TRUE(reaches({true, false, false, true, 44.0f}));
    pitch(0.5f);
    EXPECT_TRUE(reaches({true, false, false, false, -1.0f})) << "the menu kept the armband";
}

// What the X server shows: the tab, the open menu's height, and the
// highlighted row's finger-spread image mirrored for the left arm.
TEST_F(AppMenuControllerTest, Screenshots)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The window starts at x = 405 and the menu is drawn 10 pixels further in, at 415.
    const int left = screen.center().x() + 1 - 235 + 10;
    const QColor menu(0x13, 0x1d, 0x28);
    QImage shot;

    Q_EMIT pull().fistPullDownGestureCanStartChanged(true);
    ASSERT_TRUE(eventually([&] {
        shot = appstest::grabRoot();
        const QRect box = appstest::boxNotNear(shot, QRect(0, 0, screen.width(), 120), shot.pixelColor(5, 5));
        return box.top() == 0 && box.bottom() < 44 && box.bottom() > 30 && std::abs(box.center().x() - 640) <= 2;
    })) << appstest::saveScreenshot(shot, "app-menu-tab");
    appstest::saveScreenshot(shot, "app-menu-tab");

    Q_EMIT pull().fistPullDownGestureStarted();
    Q_EMIT pull().fistPullDownGestureCompleted(true);
    ASSERT_TRUE(reaches({true, true, true, true, kOpenHeight}));
    // The tab's column: from the top of the screen to the tab's bottom edge.
    QRect box;
    ASSERT_TRUE(eventually([&] {
        shot = appstest::grabRoot();
        // A strip 20 pixels wide down the screen's centre passes through the tab as well, so the
        // height of what differs in it is the height of the whole open menu.
        box = appstest::boxNotNear(shot, QRect(630, 0, 20, screen.height()), shot.pixelColor(5, 5));
        return std::abs(box.height() - static_cast<int>(kOpenHeight)) <= 2;
    })) << appstest::saveScreenshot(shot, "app-menu-open") << " " << box.height();
    appstest::saveScreenshot(shot, "app-menu-open");
    (void)menu;

    // The pose image's white pixels, left arm and then right arm.
    const QRect pose(left + 5, 56, 45, 46);
    auto whiteCentreX = [&](const QImage& image) {
        double sum = 0;
        int count = 0;
        for (int y = pose.top(); y <= pose.bottom(); ++y) {
            for (int x = pose.left(); x <= pose.right(); ++x) {
                if (qGray(image.pixel(x, y)) > 230) {
                    sum += x - pose.left();
                    ++count;
                }
            }
        }
        // Gives the mean x of the bright pixels within the box, or -1 when there are 200 or fewer
        // of them. The loop below uses just that -1, as the sign that the image is not there yet.
        return count > 200 ? sum / count : -1.0;
    };
    // The first row's pose image as the scene has it: shown once the
    // highlight's slide and fade have ended.
    auto poseImageShown = [&](bool mirrored) {
        AppMenuWindow* window = controller->existingMenuWindow();
        QQuickItem* row = window != nullptr ? findItem(window->contentItem(), "cell0") : nullptr;
        QQuickItem* image = row != nullptr ? findItem(row, "poseImage") : nullptr;
        QQuickItem* cell = row != nullptr ? findItem(row, "cell") : nullptr;
        // The fade has ended at an opacity of exactly 1 and the slide at x = 55. The mirror flag
        // is compared too, so a scene that has not yet followed a change of arm does not pass.
        return image != nullptr && cell != nullptr && image->opacity() == 1.0 && near(static_cast<float>(cell->x()), 55.0f)
            && image->property("mirror").toBool() == mirrored;
    };
    QImage crops[2];
    int i = 0;
    // The left arm has to come first: its crop is stored at index 0, and the wait for the right
    // arm compares against it.
    for (vav::Arm arm : {vav::Arm::Left, vav::Arm::Right}) {
        sync(arm);
        chooseRow(0);
        const std::string name = arm == vav::Arm::Left ? "app-menu-highlight-left-arm" : "app-menu-highlight-right-arm";
        QImage last;
        QElapsedTimer unchanged;
        ASSERT_TRUE(eventually([&] {
            // Pixels are looked at only once the scene has settled, so a
            // frame of the slide that stalls on a loaded machine is never
            // taken for the end of it.
            if (!poseImageShown(arm == vav::Arm::Left))
                return false;
            shot = appstest::grabRoot();
            // The highlighted cell has slid right, uncovering the pose image.
            const QColor slid = shot.pixelColor(left + 62, pose.center().y());
            // Tells the slid cell's colour just right of the pose image from the background. Each
            // channel looked at may be off by 20, which leaves room for blending.
            if (std::abs(slid.red() - 0xe0) > 20 || std::abs(slid.green() - 0x59) > 20)
                return false;
            if (whiteCentreX(shot) < 0)
                return false;
            // Settled once the picture has not changed for a while: two
            // grabs alike can both fall in a stall of a loaded machine.
            const QImage now = shot.copy(pose);
            // Nor is the left arm's picture, still shown after the change of
            // arm, taken for the right arm's.
            if (i == 1 && now == crops[0])
                return false;
            // The first grab always differs from the empty image, so the timer is started before
            // its elapsed time is ever read. Any later change starts the 400 milliseconds anew.
            if (now != last) {
                last = now;
                unchanged.start();
                return false;
            }
            return unchanged.elapsed() >= 400;
        })) << appstest::saveScreenshot(shot, name);
        appstest::saveScreenshot(shot, name);
        crops[i++] = shot.copy(pose);
    }
    // The left arm's picture is the right arm's, flipped left to right.
    int straight = 0;
    // Counts the pixels on which both pictures agree about being white, once in place and once
    // with x mirrored, so that column 0 is held against column 44.
    int flipped = 0;
    for (int y = 0; y < pose.height(); ++y) {
        for (int x = 0; x < pose.width(); ++x) {
            const bool white = qGray(crops[0].pixel(x, y)) > 230;
            straight += white == (qGray(crops[1].pixel(x, y)) > 230);
            flipped += white == (qGray(crops[1].pixel(pose.width() - 1 - x, y)) > 230);
        }
    }
    // Two unmirrored pictures would agree best in place, and a symmetrical one equally well both
    // ways; neither would pass this check.
    EXPECT_GT(flipped, straight + 50) << "the pose image is not mirrored for the left arm";
    // At least nine tenths must agree, that is more than 1863 of the 45 x 46 = 2070 pixels; the
    // rest allows for smoothed edges.
    EXPECT_GT(flipped, pose.width() * pose.height() * 9 / 10) << straight;
}

} // namespace

