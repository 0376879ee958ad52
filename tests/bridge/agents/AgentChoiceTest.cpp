// Which agent acts for the foreground application: the chooser over the
// built-in and connector models, with the exact sequence of activations and
// overlay / pointer resets, and the models' own operations.

#include "bridge/agents/AppSensitiveControlAgents.h"
#include "bridge/agents/ConnectorModel.h"
#include "bridge/agents/EmbeddedAgentModel.h"
#include "bridge/platform/QForegroundWindowInfo.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/bridge/support/QtTestApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

using agenttest::CallLog;
using agenttest::FakeAgent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Everything a switch to a new agent does before the new agent starts. The
// zoom reset is forced, or a zoom still animating would refuse it.
const std::vector<std::string> kReset = {"overlay.setPointerVisible(0,0)", "overlay.zoom(1,1)", "overlayPointer.off",
                                         "mousePointer.off"};

// Joins the parts in order into one expected log: {"P.off"}, kReset and {"C1.on",
// "mousePointer.off"} give 1 + 4 + 2 = 7 entries.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A poll of windowInfo emits changed, the chooser picks an agent from the embedded model or the
// connectors, and the agents, the overlay and both pointer controllers write to the same log. That
// shared log is what lets a test check the order of calls across objects, not just within one.
class AgentChoiceTest : public ::testing::Test {
protected:
    AgentChoiceTest()
    {
        bridgetest::qtTestApp();
        presenter = new FakeAgent("P", {"impress", "browser"}, &log);
        presenter->script_ = false;
        keyboardMapper = new FakeAgent("K", {"editor"}, &log);
        keyboardMapper->script_ = false;
        keyboardMapper->wantsMouse_ = true;
        // The fixture owns the built-in agents, while the embedded model is given plain pointers.
        // The owners are declared before the model and so outlive it.
        builtIns.reset(presenter);
        builtIns2.reset(keyboardMapper);
        embedded = std::make_unique<EmbeddedAgentModel>(std::vector<IVavControlAgent*>{presenter, keyboardMapper});
        // C1 takes row 0 and C2 row 1, and the tests rely on these rows. Both list "player", so
        // there the order decides; "viewer:Slides" ties C1 to a title, while C2 takes the viewer
        // with other titles too.
        c1 = addConnector("C1", {"browser", "player", "viewer:Slides"});
        c2 = addConnector("C2", {"player", "mail", "viewer"});
        // A poll interval of one hour keeps the timer out of the tests; the foreground changes
        // when foreground() polls.
        windowInfo = std::make_unique<QForegroundWindowInfo>(&probe, 3600 * 1000);
        chooser = std::make_unique<AppSensitiveControlAgents>(windowInfo.get(), &overlay, &overlayPointer,
                                                              &mousePointer, embedded.get(), &connectors);
        QObject::connect(windowInfo.get(), &QForegroundWindowInfo::changed, chooser.get(),
                         &AppSensitiveControlAgents::foregroundWindowChanged);
        // Drops whatever the setup logged, so a test starts from an empty log.
        log.clear();
    }

    // Row -1 appends. The model takes ownership, so the returned pointer is good only until that
    // connector is removed or replaced.
    FakeAgent* addConnector(const QString& name, QStringList apps, int row = -1)
    {
        auto agent = std::make_unique<FakeAgent>(name, std::move(apps), &log);
        FakeAgent* raw = agent.get();
        connectors.addAgent(std::move(agent), row);
        return raw;
    }

    // Brings `app` to the front and returns what that did.
    std::vector<std::string> foreground(const std::string& app, const std::string& title = "t")
    {
        // Cleared before the poll, so the result holds the calls of this one change. The chooser
        // reacts within poll(), which is why the log can be returned straight away.
        log.clear();
        probe.app = app;
        probe.title = title;
        windowInfo->poll();
        return log;
    }

    // Names the agent that is acting, which can differ from candidate(): while the chooser is not
    // allowed to act, this gives "none" even if a candidate exists.
    std::string activeName() const
    {
        IVavControlAgent* current = chooser->current();
        return current ? current->name().toStdString() : "none";
    }

    // Declared first because the recorders and agents below write to it, and so destroyed last.
    CallLog log;
    agenttest::RecordingOverlay overlay{log};
    agenttest::RecordingPointerController overlayPointer{"overlayPointer", log};
    agenttest::RecordingPointerController mousePointer{"mousePointer", log};
    agenttest::FakeForegroundProbe probe;
    std::unique_ptr<FakeAgent> builtIns;
    std::unique_ptr<FakeAgent> builtIns2;
    FakeAgent* presenter;
    FakeAgent* keyboardMapper;
    std::unique_ptr<EmbeddedAgentModel> embedded;
    ConnectorModel connectors;
    FakeAgent* c1;
    FakeAgent* c2;
    std::unique_ptr<QForegroundWindowInfo> windowInfo;
    // Declared last, so the chooser goes before the window info, models and controllers it was
    // given pointers to.
    std::unique_ptr<AppSensitiveControlAgents> chooser;
};

// One foreground change and its expected outcome. The steps build on each other: calls depends on
// the agent that the previous step left active, so moving or inserting a step changes what its
// neighbours must expect.
struct ForegroundStep {
    const char* app;
    const char* title;
    const char* active;
    std::vector<std::string> calls;
};

// A switch logs the old agent's stop, the reset, the new agent's start and then the mouse pointer
// as the new agent wants it. That last entry is why "mousePointer.off" follows "C1.on" although
// the reset has already turned the pointer off; for K, which wants the mouse, it is
// "mousePointer.on". Where the same agent stays chosen, as C2 does from "mail" to "viewer" with
// "Photos", the log must stay empty.
TEST_F(AgentChoiceTest, ForegroundApplicationChoosesTheAgentWithTheExactSwitchSequence)
{
    const std::vector<ForegroundStep> steps = {
        // A built-in app wins over a connector that also applies.
        {"browser", "News", "P", concat({kReset, {"P.on", "mousePointer.off"}})},
        // Another title of the same application: same agent, nothing called.
        {"browser", "Mail", "P", {}},
        // Among connectors the user's order decides.
        {"player", "Song", "C1", concat({{"P.off"}, kReset, {"C1.on", "mousePointer.off"}})},
        {"mail", "Inbox", "C2", concat({{"C1.off"}, kReset, {"C2.on", "mousePointer.off"}})},
        // The title decides too: C1 wants the viewer only for slides.
        {"viewer", "Photos", "C2", {}},
        {"viewer", "Slides 3", "C1", concat({{"C2.off"}, kReset, {"C1.on", "mousePointer.off"}})},
        // The mouse pointer follows the agent's wish.
        {"editor", "notes.txt", "K", concat({{"C1.off"}, kReset, {"K.on", "mousePointer.on"}})},
        // Nothing applies: the agent stops and the controllers are reset.
        {"terminal", "bash", "none", concat({{"K.off"}, kReset})},
        // Still nothing: the controllers belong to nobody here, left alone.
        {"terminal2", "bash", "none", {}},
    };
    for (const ForegroundStep& step : steps) {
        EXPECT_THAT(foreground(step.app, step.title), ElementsAreArray(step.calls))
            << "foreground " << step.app << " / " << step.title;
        EXPECT_EQ(activeName(), step.active) << "foreground " << step.app << " / " << step.title;
    }
}

// The changes add up, since nothing is undone between cases. By the last one P is disabled, C1 is
// not functioning and C2 is disabled too. Each change is made before its application comes to the
// front, so the choice is made with the new state.
TEST_F(AgentChoiceTest, DisabledBrokenOrNonApplyingAgentsAreSkipped)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* app;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"presenter disabled by the user", [&] { presenter->setUserEnabled(false); }, "browser", "C1"},
        {"first connector not functioning", [&] { c1->functioning_ = false; }, "player", "C2"},
        {"nothing applies to the application", [] {}, "calculator", "none"},
        {"the only applying connector disabled", [&] { c2->setUserEnabled(false); }, "mail", "none"},
    };
    for (const Case& c : cases) {
        c.change();
        foreground(c.app, c.what);
        EXPECT_EQ(activeName(), c.expected) << c.what;
        // The chooser is allowed to act throughout this test, so the candidate and the acting
        // agent must agree.
        EXPECT_EQ(chooser->candidate() ? chooser->candidate()->name().toStdString() : "none", c.expected) << c.what;
    }
}

// Both connectors list "player", so their order alone decides. No poll follows the move: the
// switch to C2 has to come from the model's own signals.
TEST_F(AgentChoiceTest, MoveChangesTheChoiceAtTheNextRefresh)
{
    foreground("player");
    ASSERT_EQ(activeName(), "C1");
    QSignalSpy orderChanged(&connectors, &ConnectorModel::orderChanged);
    connectors.move(1, 0); // C2 above C1; the insertion asks for a refresh
    EXPECT_EQ(orderChanged.count(), 1);
    EXPECT_EQ(connectors.nameAt(0), "C2");
    EXPECT_EQ(activeName(), "C2");
}

TEST_F(AgentChoiceTest, MoveWithABadIndexOrABuiltInRowChangesNothing)
{
    // An agent with script_ off counts as built in for the model, so its row cannot be reordered.
    auto builtInLike = std::make_unique<FakeAgent>("B", QStringList{}, &log);
    builtInLike->script_ = false;
    connectors.addAgent(std::move(builtInLike), -1); // row 2
    QSignalSpy orderChanged(&connectors, &ConnectorModel::orderChanged);
    QSignalSpy removed(&connectors, &ConnectorModel::rowsRemoved);
    // With rows 0 to 2, the first three moves have an index out of range. The last two are in
    // range but would move the built-in row, or put C1 in its place.
    const std::pair<int, int> moves[] = {{-1, 0}, {0, 3}, {3, 0}, {2, 0}, {0, 2}};
    for (const auto& m : moves)
        connectors.move(m.first, m.second);
    EXPECT_EQ(orderChanged.count(), 0);
    // Removals are counted as well, so a move that took a row out before refusing would be
    // noticed.
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(connectors.filePaths().size(), 3);
    EXPECT_EQ(connectors.nameAt(0), "C1");
    EXPECT_FALSE(connectors.isReorderableAtIndex(2));
    EXPECT_TRUE(connectors.isReorderableAtIndex(0));
    EXPECT_FALSE(connectors.isReorderableAtIndex(7));
}

TEST_F(AgentChoiceTest, WhileNotAllowedTheCandidateFollowsButNoAgentActs)
{
    foreground("player");
    ASSERT_EQ(activeName(), "C1");
    log.clear();
    chooser->setActive(false); // a higher requester took the armband's events
    EXPECT_THAT(log, ElementsAreArray(concat({{"C1.off"}, kReset})));
    EXPECT_EQ(activeName(), "none");

    // The owner's controllers are left alone on foreground changes.
    EXPECT_THAT(foreground("mail"), IsEmpty());
    // The candidate moved on from C1 to C2 although nothing was started or logged.
    EXPECT_EQ(chooser->candidate(), c2);
    EXPECT_EQ(activeName(), "none");

    // Allowing the chooser again starts the candidate at once, without another foreground change.
    chooser->setActive(true);
    EXPECT_EQ(activeName(), "C2");
}

// C2 is the only agent that lists "mail", so nothing can take over. The model owned C2, so its
// stop has to come before it is destroyed, and c2 must not be used after removeAt.
TEST_F(AgentChoiceTest, RemovingTheCurrentConnectorStopsItAndLeavesNoneActive)
{
    foreground("mail");
    ASSERT_EQ(activeName(), "C2");
    log.clear();
    connectors.removeAt(1);
    EXPECT_THAT(log, ElementsAreArray(concat({{"C2.off"}, kReset})));
    EXPECT_EQ(activeName(), "none");
    EXPECT_EQ(chooser->candidate(), nullptr);
}

// The quick-launch menu asks for the candidate while another requester owns
// the events; a connector removed meanwhile must not be handed out.
TEST_F(AgentChoiceTest, RemovingTheCandidateWhileNotAllowedClearsIt)
{
    // Disallowed before "mail" comes to the front, so C2 never starts. It is known to the chooser
    // only as the candidate, and the removal has to clear that too.
    chooser->setActive(false);
    foreground("mail");
    ASSERT_EQ(chooser->candidate(), c2);
    connectors.removeAt(1);
    EXPECT_EQ(chooser->candidate(), nullptr);
}

TEST_F(AgentChoiceTest, ReplacingTheCurrentConnectorHandsOverToTheNewOne)
{
    foreground("mail");
    auto replacement = std::make_unique<FakeAgent>("C2b", QStringList{"mail"}, &log);
    log.clear();
    connectors.replaceAt(std::move(replacement), 1);
    // Two resets are expected: the first belongs to stopping C2 with no successor, the second to
    // starting C2b from no active agent. The foreground does not change in between.
    EXPECT_THAT(log, ElementsAreArray(concat({{"C2.off"}, kReset, kReset, {"C2b.on", "mousePointer.off"}})));
    EXPECT_EQ(activeName(), "C2b");
}

TEST_F(AgentChoiceTest, FirstTimeNoticeIsOfferedOnlyForAValidWebAddress)
{
    QSignalSpy notices(chooser.get(), &AppSensitiveControlAgents::firstTimeNoticeRequested);
    struct Case {
        const char* url;
        const char* normalised;
    };
    const Case cases[] = {
        {"example.com/help", "http://example.com/help"},
        {"https://example.org/x?y=1", "https://example.org/x?y=1"},
        {"", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"http://", ""},
    };
    // Each case ends on "terminal", where no agent applies, so the next "player" is a real switch
    // to C1 and can raise a notice again. C1 is chosen over C2 by its row.
    for (const Case& c : cases) {
        EXPECT_EQ(normalisedDetailsUrl(QString::fromUtf8(c.url)).toStdString(), c.normalised) << c.url;
        c1->detailsUrl_ = QString::fromUtf8(c.url);
        c1->supportedApp_ = "Player";
        notices.clear();
        foreground("player", c.url);
        foreground("terminal");
        // An empty normalised address starts with the terminating zero, so such a case expects no
        // notice.
        EXPECT_EQ(notices.count(), c.normalised[0] ? 1 : 0) << c.url;
        if (!notices.isEmpty()) {
            EXPECT_EQ(notices.at(0).at(0).toString(), "Player");
            EXPECT_EQ(notices.at(0).at(1).toString().toStdString(), c.normalised);
        }
        EXPECT_EQ(connectors.data(connectors.index(0), ConnectorModel::DetailsUrlRole).toString().toStdString(),
                  c.normalised);
    }
}

TEST_F(AgentChoiceTest, ModelRolesAndUserSwitches)
{
    c1->filePath_ = "/some/where/c1.vav";
    const auto roles = connectors.roleNames();
    // The role numbers are written out rather than taken from the enum, so a role inserted or
    // reordered shows up here. They count from Qt::UserRole, which is 256.
    EXPECT_EQ(roles.value(257), "name");
    EXPECT_EQ(roles.value(264), "reorderable");
    // Role 259 gives the directory without the file name. C2 has no path, hence the empty second
    // entry in fileNames below.
    EXPECT_EQ(connectors.data(connectors.index(0), 259).toString(), "/some/where");
    EXPECT_EQ(connectors.fileNames(), (QStringList{"c1.vav", ""}));
    EXPECT_EQ(embedded->roleNames().value(260), "isActive");

    // A connector's switch goes through the model, which chooses again.
    foreground("player");
    // Row 0 is C1. With it switched off, "player" falls to C2 without a new poll.
    connectors.setUserEnabled(0, false);
    EXPECT_EQ(activeName(), "C2");

    // A built-in app's switch reaches the model through the agent's signal.
    QSignalSpy activeChanged(embedded.get(), &EmbeddedAgentModel::agentActiveChanged);
    foreground("impress");
    EXPECT_EQ(embedded->activeAgentName(), "P");
    EXPECT_TRUE(embedded->hasActiveAgent());
    EXPECT_FALSE(connectors.hasActiveAgent());
    // One signal for P starting; switching P off below brings the second, as no other agent lists
    // "impress".
    EXPECT_EQ(activeChanged.count(), 1);
    embedded->setUserEnabled(0, false);
    EXPECT_EQ(activeName(), "none");
    EXPECT_EQ(embedded->activeAgentName(), "");
    EXPECT_EQ(activeChanged.count(), 2);

    // Out of range: nothing.
    connectors.setUserEnabled(5, false);
    embedded->setUserEnabled(-1, false);
    // Lookups out of range answer with an empty name or false.
    EXPECT_EQ(connectors.nameAt(9), "");
    EXPECT_FALSE(connectors.functioningAt(-1));
}

} // namespace
