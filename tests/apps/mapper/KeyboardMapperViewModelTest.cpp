// The mapper window's view model: describing bindings in words, the binding
// calls QML makes, the application list and the export it starts.

#include "tests/apps/mapper/MapperTestSupport.h"

#include "apps/AppListModel.h"
#include "scripting/ControlSchemeFactory.h"
#include "scripting/QControlScheme.h"
#include "scripting/ScriptModelJson.h"
#include "apps/mapper/KeyboardMapperViewModel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

using namespace mappertest;

namespace {

// Tests the view model between the mapper window and the app: it puts keys, buttons and poses into
// words, changes bindings in the app's model and starts exports. Calls go in through the view
// model, and results are read from its strings and signals, the model's JSON, the stored text or
// the exported file. A new model is not empty: its starting bindings belong to pose 5, so tests
// that need a known state clear that pose first.
class KeyboardMapperViewModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are cleared before the app is built, because it reads its stored model and
        // user switch at construction.
        resetMapperSettings();
        fixture = std::make_unique<MapperAppFixture>();
        viewModel = std::make_unique<KeyboardMapperViewModel>(*fixture->app);
    }
    ScriptModel& model() { return fixture->app->model(); }

    // The order of these two fields matters: the view model refers to the fixture's app, and
    // members are destroyed last to first, so the view model goes first.
    std::unique_ptr<MapperAppFixture> fixture;
    std::unique_ptr<KeyboardMapperViewModel> viewModel;
};

TEST_F(KeyboardMapperViewModelTest, KeysAndButtonsInWords)
{
    // The modifiers are given as a key event reports them, so a modifier key may include itself.
    // It is still named once: Shift with the Shift modifier reads "Shift", not "Shift+Shift".
    // Others come first, in the order Ctrl, Alt, Shift.
    struct KeyCase {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
    };
    const KeyCase keys[] = {
        {Qt::Key_Shift, Qt::ShiftModifier, "Shift"},
        {Qt::Key_Shift, Qt::ShiftModifier | Qt::ControlModifier, "Ctrl+Shift"},
        {Qt::Key_Control, Qt::ControlModifier, "Ctrl"},
        {Qt::Key_Alt, Qt::NoModifier, "Alt"},
        {Qt::Key_Meta, Qt::MetaModifier, "Meta"},
        {Qt::Key_A, Qt::NoModifier, "A"},
        {Qt::Key_A, Qt::ControlModifier, "Ctrl+A"},
        {Qt::Key_F5, Qt::ShiftModifier | Qt::AltModifier, "Alt+Shift+F5"},
        {Qt::Key_Escape, Qt::NoModifier, "Esc"},
    };
    for (const KeyCase& c : keys)
        EXPECT_EQ(viewModel->keySequenceString(c.key, c.modifiers), c.text) << c.text;

    // The numbers are Qt's mouse button flags. Values other than left, right and middle give an
    // empty string, as 8 and 0 show.
    EXPECT_EQ(viewModel->mouseString(1), "Left Click");
    EXPECT_EQ(viewModel->mouseString(2), "Right Click");
    EXPECT_EQ(viewModel->mouseString(4), "Middle Click");
    EXPECT_EQ(viewModel->mouseString(8), "");
    EXPECT_EQ(viewModel->mouseString(0), "");

    // Function keys are accepted up to F20; F21 in the next list is the first one past the range.
    for (int valid : {Qt::Key_A, Qt::Key_0, Qt::Key_F20, Qt::Key_Escape, Qt::Key_Shift, Qt::Key_Meta})
        EXPECT_TRUE(viewModel->isValidKey(valid)) << valid;
    // The casts give the list a single element type, since it mixes key constants with a plain 0.
    for (int invalid : {int(Qt::Key_unknown), int(Qt::Key_F21), int(Qt::Key_VolumeUp), int(Qt::Key_Exclam), 0})
        EXPECT_FALSE(viewModel->isValidKey(invalid)) << invalid;
}

TEST_F(KeyboardMapperViewModelTest, BindCallsAddWhatTheyNameAndNothingElse)
{
    // Removes the starting bindings once. The loop below clears the other poses but not this one.
    model().clearBindings(5);
    // A null in the last field means that the call must be ignored: no binding added and nothing
    // saved.
    struct Case {
        const char* what;
        std::function<void(KeyboardMapperViewModel&)> call;
        const char* added; // the model's bindings afterwards, as JSON, or null for none
    };
    const Case cases[] = {
        {"a parameterless action", [](auto& vm) { vm.bindPose(2, "off", "toggleZoom"); },
         R"({"actions":[{"type":"toggleZoom"}],"edge":"off","pose":"waveIn"})"},
        {"keyPress needs parameters", [](auto& vm) { vm.bindPose(2, "on", "keyPress"); }, nullptr},
        {"names are case-sensitive", [](auto& vm) { vm.bindPose(2, "on", "ToggleZoom"); }, nullptr},
        {"pose above 5", [](auto& vm) { vm.bindPose(6, "on", "toggleZoom"); }, nullptr},
        {"negative pose", [](auto& vm) { vm.bindPoseToKeyPress(-1, "on", Qt::Key_A, {}, "press"); }, nullptr},
        {"edge other than on/off", [](auto& vm) { vm.bindPoseToMouseClick(1, "tap", 1, "click"); }, nullptr},
        {"edge in other case", [](auto& vm) { vm.bindPose(1, "On", "toggleLock"); }, nullptr},
        {"a key with modifiers",
         [](auto& vm) { vm.bindPoseToKeyPress(1, "on", Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier, "press"); },
         R"({"actions":[{"type":"keyPress","value":{"edge":"press","key":"a","modifiers":["shift","control"]}}],)"
         R"("edge":"on","pose":"fist"})"},
        {"a modifier key drops its own modifier; an unknown key edge is none",
         [](auto& vm) { vm.bindPoseToKeyPress(0, "off", Qt::Key_Shift, Qt::ShiftModifier | Qt::AltModifier, "tap"); },
         R"({"actions":[{"type":"keyPress","value":{"edge":"none","key":"left_shift","modifiers":["alt"]}}],)"
         R"("edge":"off","pose":"rest"})"},
        {"a middle click",
         [](auto& vm) { vm.bindPoseToMouseClick(4, "on", Qt::MiddleButton, "click"); },
         R"({"actions":[{"type":"mouseClick","value":{"button":"center","edge":"click","modifiers":[]}}],)"
         R"("edge":"on","pose":"fingersSpread"})"},
        {"an unknown button and edge",
         [](auto& vm) { vm.bindPoseToMouseClick(3, "on", Qt::BackButton, "double"); },
         R"({"actions":[{"type":"mouseClick","value":{"button":"none","edge":"none","modifiers":[]}}],)"
         R"("edge":"on","pose":"waveOut"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts without bindings. Pose 6 is cleared too, so that a wrongly accepted one
        // could not carry over into later rows.
        model().clearBindings(0), model().clearBindings(1), model().clearBindings(2), model().clearBindings(3),
            model().clearBindings(4), model().clearBindings(6);
        // Taken after the clearing, which may itself save, so that any later difference comes from
        // the call under test.
        const QString stored = storedModelText();
        c.call(*viewModel);
        const std::string json = scriptModelToJson(model());
        // Cuts out what lies between the brackets of the array. The opening text, quotes, colon
        // and bracket included, is 19 characters long, hence the offset and the same amount taken
        // off the length. An empty array gives an empty string.
        const std::string bindings = json.substr(json.find("\"gestureBindings\":[") + 19,
                                                 json.find("],\"minVez") - json.find("\"gestureBindings\":[") - 19);
        EXPECT_EQ(bindings, c.added ? c.added : "");
        if (!c.added) {
            EXPECT_EQ(storedModelText(), stored);
        }
    }
}

TEST_F(KeyboardMapperViewModelTest, PosesInWords)
{
    model().clearBindings(5);
    // Pressing the key down when the pose begins and releasing it when the pose ends is how a hold
    // is stored; the pair is described as "Hold Ctrl+A".
    viewModel->bindPoseToKeyPress(1, "on", Qt::Key_A, Qt::ControlModifier, "down");
    viewModel->bindPoseToKeyPress(1, "off", Qt::Key_A, Qt::ControlModifier, "up");
    viewModel->bindPoseToKeyPress(2, "on", Qt::Key_Space, {}, "press");
    viewModel->bindPoseToMouseClick(3, "on", Qt::LeftButton, "down");
    viewModel->bindPoseToMouseClick(3, "off", Qt::LeftButton, "up");
    // Pose 4 gets two bindings of different kinds, to show which of them each description uses.
    viewModel->bindPose(4, "on", "toggleMouse");
    viewModel->bindPoseToKeyPress(4, "on", Qt::Key_B, {}, "press");

    struct Case {
        int pose;
        const char* action;
        const char* keyboard;
        const char* mouse;
    };
    // A single "press" shows just the key, as for pose 2. A pose without bindings, or outside the
    // range like 9, gives empty strings.
    const Case cases[] = {
        {0, "", "", ""},
        {1, "keyPress", "Hold Ctrl+A", ""},
        {2, "keyPress", "Space", ""},
        {3, "mouseClick", "", "Hold Left Click"},
        // The first binding names the action; the last one's action is shown.
        {4, "toggleMouse", "B", ""},
        {9, "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(viewModel->actionForPose(c.pose), c.action) << c.pose;
        EXPECT_EQ(viewModel->keyboardStringForPose(c.pose), c.keyboard) << c.pose;
        EXPECT_EQ(viewModel->mouseStringForPose(c.pose), c.mouse) << c.pose;
    }

    // A stored binding without actions shows nothing and reads nothing.
    model().addBinding(5, "on", std::vector<std::unique_ptr<scripting::IAction>>());
    // With an empty action list there is no first action to look at, so the description must check
    // for that before reading one.
    EXPECT_EQ(viewModel->actionForPose(5), "");
    EXPECT_EQ(viewModel->keyboardStringForPose(5), "");
}

TEST_F(KeyboardMapperViewModelTest, BindingsExistChangesOnlyOnItsEdges)
{
    // The signal tells of a change between some bindings and none, not of every edit.
    QSignalSpy changed(viewModel.get(), &KeyboardMapperViewModel::doBindingsExistChanged);
    EXPECT_TRUE(viewModel->doBindingsExist());
    viewModel->clearBindings(1); // none of that pose: still some left
    EXPECT_EQ(changed.count(), 0);
    viewModel->clearBindings(5);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(viewModel->doBindingsExist());
    // Clearing an empty model and binding the unknown action "jump" both leave it empty, so the
    // count stays at 1.
    viewModel->clearBindings(5);
    viewModel->bindPose(1, "on", "jump");
    EXPECT_EQ(changed.count(), 1);
    // The first real binding turns the answer to true and signals; the second, below, finds it
    // already true and does not.
    viewModel->bindPose(1, "on", "toggleLock");
    EXPECT_EQ(changed.count(), 2);
    viewModel->bindPose(2, "on", "toggleLock");
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(KeyboardMapperViewModelTest, UserSwitchAndInstalledExportReachTheView)
{
    QSignalSpy enabled(viewModel.get(), &KeyboardMapperViewModel::userEnabledChanged);
    QSignalSpy installed(viewModel.get(), &KeyboardMapperViewModel::exportedControlSchemeInstalled);
    // The starting state is read rather than assumed, and two toggles must lead back to it.
    const bool before = viewModel->userEnabled();
    viewModel->toggleActivate();
    EXPECT_EQ(viewModel->userEnabled(), !before);
    EXPECT_EQ(enabled.count(), 1);
    viewModel->toggleActivate();
    EXPECT_EQ(viewModel->userEnabled(), before);

    // The export has to come first, because the app only reacts to the identifier it is waiting
    // for.
    viewModel->saveMapping("evince", "", "Reader");
    // The app is told directly here, as a manager's signal would tell it, and its own signal must
    // be passed on to the view.
    fixture->app->onControlSchemeInstalledChanged("com.virovov.keyboardmapper.Reader", true);
    EXPECT_EQ(installed.count(), 1);
}

TEST_F(KeyboardMapperViewModelTest, SaveMappingMatchesTheExecutableNameOnly)
{
    // These names hold characters with a meaning in Lua patterns, such as "-", "+", "." and "%".
    // Unescaped, they would match other names or fail to match their own.
    const std::string names[] = {"gnome-terminal-server", "c++filt", "soffice.bin", "what?(1)[x]*%^$"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The fixture is shared by all names, so the old offer is dropped to make the first entry
        // the current export.
        fixture->offer.paths.clear();
        viewModel->saveMapping(QString::fromStdString(name), "", "Mine");
        ASSERT_EQ(fixture->offer.paths.size(), 1);
        QFile file(fixture->offer.paths[0]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto scheme = loadControlSchemeFile(file, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(scheme->functioning());
        EXPECT_TRUE(scheme->appliesTo(QString::fromStdString(name), "t"));
        // A name with a character added at the end or missing at the front must not match, so the
        // pattern covers the whole name.
        EXPECT_FALSE(scheme->appliesTo(QString::fromStdString(name + "x"), "t"));
        EXPECT_FALSE(scheme->appliesTo(QString::fromStdString(name).mid(1), "t"));
    }
    // Each special character gets a "%" before it while letters stay as they are.
    EXPECT_EQ(escapeLuaPattern("a-b+c.d"), "a%-b%+c%.d");
}

} // namespace
