/*
 * Checks the script model's life in memory and in the settings: what a load yields from an empty
 * store, from text that breaks off and from text the model wrote itself, then how edits notify,
 * how copies share, and how actions and modifier masks are built. The model tests run on a fixture
 * that empties the settings before and after each test, because loading reads whatever is stored
 * there. The action tests touch no settings and use no fixture.
 */
#include "scripting/ScriptModel.h"
#include "scripting/ScriptModelJson.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using scripting::IAction;

class MapperModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names must be set before the first QSettings object is made, since a
        // default-constructed one picks its store from the organization and application names.
        // Clearing at both ends keeps one test's stored model out of the next.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName("vav-test-mapper-model");
        QCoreApplication::setApplicationName("mapper-model-test");
        QCoreApplication::setApplicationVersion("1.0.1");
        QSettings().clear();
    }
    void TearDown() override { QSettings().clear(); }

    // Puts raw text under the key that the loader reads, so a test can supply malformed JSON as
    // well as the model's own output.
    static void store(const std::string& text)
    {
        QSettings settings;
        settings.setValue(QStringLiteral("KeyboardMapperState/KeyboardMapperScriptModel"),
                          QString::fromStdString(text));
    }
};

TEST_F(MapperModelTest, AFreshInstallationUnlocksOnDoubleTapAndLoadingNeverSaves)
{
    const ScriptModel model = loadInitialScriptModel();
    EXPECT_EQ(model.title(), "Keyboard Mapper");
    EXPECT_EQ(model.scriptId(), "com.virovov.keyboardmapper");
    // Equal to the application version that SetUp sets.
    EXPECT_EQ(model.minimumVersion(), "1.0.1");
    ASSERT_EQ(model.bindings().size(), 1u);
    EXPECT_EQ(model.bindings()[0].pose, 5u);
    EXPECT_EQ(model.bindings()[0].edge, "on");
    ASSERT_EQ(model.bindings()[0].actions.size(), 1u);
    EXPECT_EQ(model.bindings()[0].actions[0]->name(), "timedUnlock");
    EXPECT_TRUE(model.filters().empty());
    // An empty store after the load shows that the default model is returned without being written
    // back.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(MapperModelTest, AStoredModelIsReadAsFarAsItReads)
{
    // The second binding's pose is unknown: the first stays, the title after
    // it is never reached, and the text is handed back for safe keeping.
    const std::string text = R"({"applicationFilters":[{"application":"^gimp$"}],)"
                             R"("gestureBindings":[{"actions":[{"type":"toggleLock"}],"edge":"on","pose":"fist"},)"
                             R"({"actions":[],"edge":"on","pose":"Fist"}],"title":"Mine"})";
    store(text);
    std::string unreadable;
    const ScriptModel model = loadInitialScriptModel(&unreadable);
    EXPECT_EQ(unreadable, text);
    EXPECT_EQ(model.title(), "Keyboard Mapper");
    ASSERT_EQ(model.bindings().size(), 1u);
    EXPECT_EQ(model.bindings()[0].actions[0]->name(), "toggleLock");
    // The filters stand ahead of the bad pose in the text, so they survive, while the title behind
    // it keeps its default.
    ASSERT_EQ(model.filters().size(), 1u);
    EXPECT_EQ(model.filters()[0].application, "^gimp$");
    EXPECT_EQ(QSettings().allKeys().size(), 1);

    // What was salvaged must be complete JSON when written out: it loads with nothing unreadable
    // and serializes to the same text again.
    store(scriptModelToJson(model));
    std::string none;
    const ScriptModel again = loadInitialScriptModel(&none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(scriptModelToJson(again), scriptModelToJson(model));
}

TEST_F(MapperModelTest, EditsNotifyAfterTheChangeButFilterCallsLeaveThatToTheirCaller)
{
    ScriptModel model("t", "id", "1");
    std::vector<std::size_t> seen; // binding counts as the callback saw them
    model.setChangedCallback([&] { seen.push_back(model.bindings().size()); });

    model.setTitle("x");
    model.setScriptId("y");
    model.setMinimumVersion("z");
    model.addBinding(1, "on", scripting::TimedUnlock());
    // Two actions go into one binding, so the count the callback sees rises from 1 to 2, not to 3.
    std::vector<std::unique_ptr<IAction>> two;
    two.push_back(std::make_unique<scripting::ToggleZoom>());
    two.push_back(std::make_unique<scripting::KeyPress>(1, 3, 3));
    model.addBinding(2, "off", two);
    model.addBinding(1, "off", scripting::ToggleLockState());
    model.clearBindings(4); // none of pose 4: still notifies
    model.clearBindings(1);
    model.addApplicationFilter({"a", "b"});
    model.clearApplicationFilters();
    model.addApplicationFilter({"c", ""});

    // Three property edits see 0 bindings, three additions see 1, 2 and 3, clearing pose 4 still
    // sees 3, and clearing pose 1 removes two and sees 1. The three filter calls add no entry.
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 0, 0, 1, 2, 3, 3, 1}));
    EXPECT_EQ(model.title(), "x");
    ASSERT_EQ(model.bindings().size(), 1u);
    EXPECT_EQ(model.bindings()[0].pose, 2u);
    ASSERT_EQ(model.filters().size(), 1u);
    EXPECT_EQ(model.filters()[0].application, "c");

    model.setChangedCallback(nullptr);
    model.setTitle("quiet");
    EXPECT_EQ(seen.size(), 8u);
}

TEST_F(MapperModelTest, CopiesCloneTheActionsAndKeepTheCallback)
{
    ScriptModel model("t", "id", "1");
    int calls = 0;
    model.setChangedCallback([&] { ++calls; });
    model.addBinding(1, "on", scripting::KeyPress(1, 2, 3));
    ScriptModel copy = model;
    ASSERT_EQ(copy.bindings().size(), 1u);
    EXPECT_NE(copy.bindings()[0].actions[0].get(), model.bindings()[0].actions[0].get());
    copy.clearBindings(1);
    // One call came from adding the binding and one from clearing it through the copy; copying
    // itself makes none.
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(model.bindings().size(), 1u);
    // The cast proves that the original still holds a KeyPress with its three values after the
    // copy dropped its own.
    const auto* key = dynamic_cast<const scripting::KeyPress*>(model.bindings()[0].actions[0].get());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->key, 1u);
    EXPECT_EQ(key->modifiers, 2u);
    EXPECT_EQ(key->edge, 3u);
}

TEST(MapperActions, CreatedByNameOnlyWhenTheyNeedNoParameters)
{
    // Names are matched by exact case, so "TimedUnlock" yields null, as does the empty name. The
    // two actions that need arguments are refused too.
    const std::pair<const char*, bool> cases[] = {
        {"timedUnlock", true},           {"toggleLock", true},
        {"toggleMouse", true},           {"toggleUnlockAndMouse", true},
        {"togglePresentationPointer", true}, {"toggleUnlockAndPresentationPointer", true},
        {"toggleZoom", true},            {"keyPress", false},
        {"mouseClick", false},           {"TimedUnlock", false},
        {"", false},
    };
    for (const auto& [name, made] : cases) {
        const std::unique_ptr<IAction> action = createActionByName(name);
        EXPECT_EQ(action != nullptr, made) << name;
        if (action) {
            EXPECT_EQ(action->name(), name);
            EXPECT_EQ(action->cloneAction()->name(), name);
        }
    }
}

TEST(MapperActions, ModifierMaskListsItsBitsInOrder)
{
    EXPECT_EQ(modifierMaskToList(0x13), (std::vector<std::uint32_t>{1, 2, 16}));
    EXPECT_EQ(modifierMaskToList(0), std::vector<std::uint32_t>{});
    // The low byte 0xe8 is 128 + 64 + 32 + 8. Only 8 is listed, so bits from 32 upward are
    // dropped, while the first case shows that 16 is still kept.
    EXPECT_EQ(modifierMaskToList(0xffffffe8u), (std::vector<std::uint32_t>{8}));
}

} // namespace
