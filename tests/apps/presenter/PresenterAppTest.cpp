// The presenter app and its controller on a test-built armband, with an
// overlay that records, a key injector that records, a watch on global input
// the test presses, and a usage reporter whose events land in the same log.

#include "apps/AppsResources.h"
#include "apps/OverlayPointerController.h"
#include "apps/SystemOverlay.h"
#include "apps/platform/FixedCompositorProbe.h"
#include "apps/platform/PatternScreenGrabber.h"
#include "apps/gestures/AdvancedGestureProvider.h"
#include "apps/presenter/PresenterApp.h"
#include "apps/presenter/SystemGlobalKeyboardMouseEventFilter.h"
#include "bridge/IMouseMoverParameterSource.h"
#include "bridge/agents/ControlAgentManager.h"
#include "bridge/agents/ISystemOverlay.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/IInputBackend.h"
#include "bridge/platform/QForegroundWindowInfo.h"
#include "bridge/platform/ManualGlobalInputObserver.h"
#include "usage/ReporterInterface.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/Preferences.h"
#include "services/SystemAppContextDetector.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/RecordingOverlayWindow.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/FixedParameterSource.h"
#include "tests/usage/UsageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

appstest::TestDisplay appstest::testDisplay()
{
    return TestDisplay{};
}

namespace {

using Log = std::vector<std::string>;

// Two decimals turn floats into stable text: 2.5 becomes "2.50" in the expected logs.
std::string fixed(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// The overlay's rules for zooms without windows: a zoom animates until the
// test settles it, and a plain request while it animates is refused.
class FakeOverlay : public ISystemOverlay {
public:
    explicit FakeOverlay(Log& log)
        : log_(log)
    {
    }
    // The trail is logged apart from visibility, so hiding with the trail flag set reads "pointer
    // 0 trail", as it does when the presenter starts or stops.
    void setPointerVisible(bool visible, bool tail) override
    {
        visible_ = visible;
        tail_ = tail;
        log_.push_back(std::string("pointer ") + (visible ? "1" : "0") + (tail ? " trail" : ""));
    }
    // Kept but not logged, so the scripts need not list pointer movement.
    void setPosition(float x, float y) override
    {
        x_ = x;
        y_ = y;
    }
    void setZoomCenter(float x, float y) override { log_.push_back("centre " + fixed(x) + " " + fixed(y)); }
    // From 1.0 a request for 2.5 is accepted and starts the animation. A plain request for 1.0 is
    // then refused and changes nothing, while a forced one goes through; the return value tells
    // the caller which happened.
    bool setZoomFactor(float factor, bool force) override
    {
        if (animating && !force) {
            log_.push_back("zoom " + fixed(factor) + " refused");
            return false;
        }
        log_.push_back("zoom " + fixed(factor) + (force ? " forced" : ""));
        // Compares with the old factor, so it must come before the assignment below; after it the
        // two would be equal and no animation would start.
        animating = factor != factor_;
        factor_ = factor;
        return true;
    }
    void setPointerColor(const QColor& color) override { color_ = color; }
    float x() const override { return x_; }
    float y() const override { return y_; }
    bool pointerVisible() const override { return visible_; }
    bool tailVisible() const override { return tail_; }
    float zoomCenterX() const override { return 0.5f; }
    float zoomCenterY() const override { return 0.5f; }
    float zoomFactor() const override { return factor_; }
    bool isZoomAnimating() const override { return animating; }

    // Public so that a Settle step can end the animation; no timer does it here.
    bool animating = false;
    QColor color_;

private:
    Log& log_;
    float x_ = 0.5f;
    float y_ = 0.5f;
    bool visible_ = false;
    bool tail_ = false;
    float factor_ = 1.0f;
};

// Records key strokes in the shared log and ignores buttons, moves and the wheel, so a script that
// caused those would not show it.
class LoggingKeys : public IInputBackend {
public:
    explicit LoggingKeys(Log& log)
        : log_(log)
    {
    }
    void key(int keyIndex, bool down) override
    {
        log_.push_back("key " + std::to_string(keyIndex) + (down ? " down" : " up"));
    }
    void button(int, bool) override {}
    void moveRelative(int, int) override {}
    void moveAbsolute(float, float) override {}
    void wheel(int) override {}
    ScreenPoint cursor() override { return {}; }
    ScreenBounds screenBounds() override { return {0, 0, 1280, 800}; }

private:
    Log& log_;
};

// Usage events as "usage <name> <the one data value that matters>".
class LoggingReporter : public ReporterInterface {
public:
    explicit LoggingReporter(Log& log)
        : log_(log)
    {
    }
    // Both ways of reporting end in the same entry; the log does not tell a blocking report from a
    // queued one.
    void report(std::string body, bool) override { add(body); }
    void reportBlocking(std::string body, bool) override { add(body); }

    std::vector<picojson::value> data;

private:
    // Turns an envelope into one line: the event's name, then whichever of the listed values its
    // data holds, in the order of the list. An action event becomes "usage PresentationAction
    // ShowPointer".
    void add(const std::string& body)
    {
        const usagetest::ParsedEvent event = usagetest::parseEnvelope(body);
        std::string entry = "usage " + event.name;
        for (const char* key : {"action", "input", "application", "agentId"}) {
            // The type is tested first because contains and get need an object.
            if (event.data.is<picojson::object>() && event.data.contains(key))
                entry += " " + event.data.get(key).to_str();
        }
        data.push_back(event.data);
        log_.push_back(entry);
    }
    Log& log_;
};

// A turn of roll radians about the x axis. A quaternion holds half the angle, so 0.2 gives a
// scalar of cos 0.1 and an x of sin 0.1.
QQuaternion rolled(float roll)
{
    return QQuaternion(std::cos(roll / 2.0f), std::sin(roll / 2.0f), 0.0f, 0.0f);
}

// Used twice by Rig::pose: cast to vav::Pose for the armband's state and sent as the plain number
// in the signal.
constexpr uint kRest = 0;
constexpr uint kFist = 1;
constexpr uint kWaveIn = 2;
constexpr uint kWaveOut = 3;
constexpr uint kDoubleTap = 5;
constexpr std::uint64_t kMac = 0x112233445566;

// A whole presenter with its surroundings replaced. Input enters through front, pose, roll and the
// observer, and the doubles write to one log, so a test can check the order of effects across
// overlay, keys, reports and armband.
struct Rig {
    // Without withArmband the armband is still built but not added to orvs, so the presenter has
    // none to find. The hold time is a parameter so that tests that wait for it can shorten it.
    explicit Rig(bool withArmband = true, int waveInHoldMs = 1000)
    {
        QSettings().clear();
        // The preferences are one object for the whole program and some rows switch these two off,
        // so a new rig turns them back on.
        Preferences::instance().setEnablePresentationPointer(true);
        Preferences::instance().setEnablePresentationZoom(true);
        auto observing = std::make_unique<ManualGlobalInputObserver>();
        // The filter takes ownership in the next statement; this plain pointer remains for
        // pressing keys and is valid as long as the filter lives.
        observer = observing.get();
        filter = std::make_unique<SystemGlobalKeyboardMouseEventFilter>(std::move(observing));
        // Also fills device, the handle to the fake's state that watchArmband needs.
        armband = std::make_unique<QVav>(nullptr, bridgetest::FakeVavDevice::make(kMac, &device),
                                         vav::FirmwareVersion{1, 5, 19, 2});
        // Connected and synced before it joins orvs, so the presenter meets an armband that is
        // ready for use.
        armband->setConnected(1);
        armband->setArmSynced(1, vav::Arm::Right, vav::XDirection::TowardWrist, 0.0f, vav::WarmupState::Warm);
        if (withArmband)
            orvs.add(armband.get());
        PresenterApp::Seams seams;
        seams.keys = &keys;
        seams.filter = filter.get();
        seams.orvs = &orvs;
        seams.waveInHoldMs = waveInHoldMs;
        // Built last, when what it points to exists; as the last member it is also destroyed
        // first.
        presenter = std::make_unique<PresenterApp>(&detector, &usage, &overlay, &pointer, &provider, seams);
    }

    // Keeps stored state, such as the user switch, from reaching the next test.
    ~Rig() { QSettings().clear(); }

    // From now on the armband's commands land in the log too.
    void watchArmband() { device->sharedLog = &log; }

    // Feeds the detector directly, so no real window is needed. The detector decides from the name
    // and title which program it is.
    void front(const char* app, const char* title = "") { detector.foregroundWindowChanged(app, title); }
    // The state is set before the signal goes out, so a listener that asks the armband sees the
    // new pose.
    void pose(uint p)
    {
        armband->setPose(static_cast<vav::Pose>(p));
        Q_EMIT armband->poseChanged(1, p);
    }
    void roll(float r) { Q_EMIT armband->orientationReceived(1, rolled(r)); }
    // Makes a fist at roll 0, turns it in two halves and lets go: 0.2 passes through 0.1. The fist
    // and the release have their own effects, so a right twist with zoom switched off still logs
    // the pointer being shown and hidden.
    void twist(float total)
    {
        roll(0.0f);
        pose(kFist);
        roll(total / 2.0f);
        roll(total);
        pose(kRest);
    }

    // Declared first because the overlay, reporter and keys hold references to it and must not
    // outlive it.
    Log log;
    std::shared_ptr<bridgetest::FakeVavDevice::State> device;
    FakeOverlay overlay{log};
    bridgetest::FixedParameterSource source{0.3f, 0.5f};
    OverlayPointerController pointer{&source, &overlay};
    AdvancedGestureProvider provider;
    // The name given is the program's own; the identity test expects no supported application when
    // it is in front.
    SystemAppContextDetector detector{defaultAppRecognitionTable(QStringLiteral("vez-urezora"))};
    LoggingReporter posts{log};
    // A fixed context keeps what surrounds the events the same from run to run.
    VezUrezoraUsageReporter usage{&posts, "uuid", true, usagetest::fixedContext(), nullptr};
    LoggingKeys keys{log};
    ManualGlobalInputObserver* observer = nullptr;
    std::unique_ptr<SystemGlobalKeyboardMouseEventFilter> filter;
    ActiveOrvs orvs;
    std::unique_ptr<QVav> armband;
    std::unique_ptr<PresenterApp> presenter;
};

// One step of a presenter script.
struct Step {
    // The kind decides how value is read: a pose number, a Qt key or button, or 0 and 1 for a
    // switch. Front uses text instead; the twists, Settle and Unsync use neither.
    enum Kind { Pose, TwistLeft, TwistRight, Key, Click, Settle, Front, PointerPref, ZoomPref, Active, Unsync };
    Kind kind;
    int value = 0;
    const char* text = "";
};

Step pose(uint p) { return {Step::Pose, static_cast<int>(p)}; }
Step twistLeft() { return {Step::TwistLeft}; }
Step twistRight() { return {Step::TwistRight}; }
Step key(Qt::Key k) { return {Step::Key, static_cast<int>(k)}; }
Step click(Qt::MouseButton b) { return {Step::Click, static_cast<int>(b)}; }
Step settle() { return {Step::Settle}; }
Step front(const char* app) { return {Step::Front, 0, app}; }
Step pointerPref(bool on) { return {Step::PointerPref, on ? 1 : 0}; }
Step zoomPref(bool on) { return {Step::ZoomPref, on ? 1 : 0}; }
Step active(bool on) { return {Step::Active, on ? 1 : 0}; }
Step unsync() { return {Step::Unsync}; }

// The log is the complete expected record after the presenter has started, so an extra effect
// fails the row as surely as a missing one.
struct Row {
    const char* name;
    const char* app; // in front when the presenter starts
    std::vector<Step> script;
    Log log;
};

// Plays the steps back to back without turning the event loop, so effects that wait for a timer do
// not come from here.
void play(Rig& rig, const std::vector<Step>& script)
{
    for (const Step& s : script) {
        switch (s.kind) {
        case Step::Pose: rig.pose(static_cast<uint>(s.value)); break;
        // The sign gives the direction: a negative total is a left twist, a positive one a right
        // twist.
        case Step::TwistLeft: rig.twist(-0.3f); break;
        case Step::TwistRight: rig.twist(0.2f); break;
        // Goes in where global input would, so it has an effect only while the filter is
        // installed.
        case Step::Key: rig.observer->pressKey(s.value); break;
        case Step::Click: rig.observer->pressButton(s.value); break;
        // Stands for the time an animation takes: until this step plain zoom requests are refused.
        case Step::Settle: rig.overlay.animating = false; break;
        case Step::Front: rig.front(s.text); break;
        case Step::PointerPref: Preferences::instance().setEnablePresentationPointer(s.value != 0); break;
        case Step::ZoomPref: Preferences::instance().setEnablePresentationZoom(s.value != 0); break;
        case Step::Active: rig.presenter->setActive(s.value != 0); break;
        case Step::Unsync: rig.armband->setArmUnsynced(2); break;
        }
    }
}

TEST(PresenterAppTest, GestureScriptsGiveTheirActionsKeysAndReports)
{
    const std::string show = "usage PresentationAction ShowPointer";
    const std::string hide = "usage PresentationAction HidePointer";
    const std::string lockPointer = "usage PresentationAction LockPointer";
    // Comes from the armband, so it is in the log because of watchArmband; pointer changes not
    // made by a gesture, such as a preference switched off, lack it.
    const std::string notify = "notifyUserAction(0)";
    // In the stepping row the double tap sends key 58 down and up, then notifies and reports the
    // step. The Right key that follows is taken for the presenter's own stroke and dropped, so
    // Space is the first manual input reported.
    const std::vector<Row> rows = {
        {"fist shows the pointer without a trail, release hides it", "pdfpc",
         {pose(kFist), pose(kRest)},
         {show, "pointer 1", notify, hide, "pointer 0", notify}},
        {"a fist while zoomed shows the pointer with its trail", "pdfpc",
         {twistRight(), settle(), pose(kFist)},
         {show, "pointer 1", notify, "centre 0.50 0.50", "zoom 2.50", "usage PresentationAction ZoomIn", notify,
          hide, "pointer 0", notify, show, "pointer 1 trail", notify}},
        {"twist left latches; a fist changes nothing; double tap ends it without a step", "pdfpc",
         {twistLeft(), pose(kFist), pose(kRest), pose(kDoubleTap)},
         {show, "pointer 1", notify, lockPointer, "pointer 1 trail", notify, hide, "pointer 0", notify}},
        {"double tap while zoomed zooms out and steps nothing", "pdfpc",
         {twistRight(), settle(), pose(kDoubleTap)},
         {show, "pointer 1", notify, "centre 0.50 0.50", "zoom 2.50", "usage PresentationAction ZoomIn", notify,
          hide, "pointer 0", notify, "zoom 1.00", "usage PresentationAction ZoomOut", notify}},
        {"a zoom-out refused during the animation leaves the zoom in force", "pdfpc",
         {twistRight(), pose(kDoubleTap), settle(), pose(kDoubleTap)},
         {show, "pointer 1", notify, "centre 0.50 0.50", "zoom 2.50", "usage PresentationAction ZoomIn", notify,
          hide, "pointer 0", notify, "zoom 1.00 refused", "zoom 1.00", "usage PresentationAction ZoomOut", notify}},
        {"double tap in a presentation program steps; its own arrow is not manual input, the next key is", "pdfpc",
         {pose(kDoubleTap), key(Qt::Key_Right), key(Qt::Key_Space), key(Qt::Key_A)},
         {"key 58 down", "key 58 up", notify, "usage PresentationAction AdvanceBuildStep",
          "usage PresentationManualInput Space", "usage PresentationManualInput OtherKey"}},
        {"double tap in any other program sends nothing; keys there are not reported", "gedit",
         {pose(kDoubleTap), key(Qt::Key_Space), click(Qt::LeftButton)},
         {}},
        {"Escape during the zoom animation zooms out at once", "evince",
         {twistRight(), key(Qt::Key_Escape)},
         {show, "pointer 1", notify, "centre 0.50 0.50", "zoom 2.50", "usage PresentationAction ZoomIn", notify,
          hide, "pointer 0", notify, "zoom 1.00 forced", "usage PresentationAction ZoomOut", notify,
          "usage PresentationManualInput Escape"}},
        {"clicks: left is a left click, the rest other buttons", "okular",
         {click(Qt::LeftButton), click(Qt::RightButton), click(Qt::MiddleButton), click(Qt::BackButton)},
         {"usage PresentationManualInput LeftClick", "usage PresentationManualInput OtherMouseButton",
          "usage PresentationManualInput OtherMouseButton", "usage PresentationManualInput OtherMouseButton"}},
        {"turning the pointer preference off while latched hides the pointer", "pdfpc",
         {twistLeft(), pointerPref(false), pose(kFist)},
         {show, "pointer 1", notify, lockPointer, "pointer 1 trail", notify, hide, "pointer 0"}},
        {"with zoom off a right twist does nothing", "pdfpc",
         {zoomPref(false), twistRight()},
         {show, "pointer 1", notify, hide, "pointer 0", notify}},
        {"an unsync ends a zoom, forced", "pdfpc",
         {twistRight(), unsync()},
         {show, "pointer 1", notify, "centre 0.50 0.50", "zoom 2.50", "usage PresentationAction ZoomIn", notify,
          hide, "pointer 0", notify, "zoom 1.00 forced", "usage PresentationAction ZoomOut", notify}},
        {"stopping ends the latch and the watch, and locks the armband", "pdfpc",
         {twistLeft(), active(false), key(Qt::Key_Escape), pose(kDoubleTap), pose(kFist)},
         {show, "pointer 1", notify, lockPointer, "pointer 1 trail", notify, hide, "pointer 0", "lock()",
          "pointer 0 trail", "usage EmbeddedAgentInactive com.virovov.presenter"}},
        {"a new program in front is reported while active", "pdfpc",
         {front("evince"), front("gedit"), pose(kDoubleTap), front("soffice.bin")},
         {"usage FocusedApplicationChanged Evince", "usage FocusedApplicationChanged Other"}},
    };
    for (const Row& row : rows) {
        // A new rig for each row, so a latch or zoom left by one script cannot leak into the next.
        Rig rig;
        rig.front(row.app);
        rig.presenter->setActive(true);
        // Starting logs its own unlock, overlay and usage entries; those belong to another test
        // and are dropped before the armband is watched.
        rig.log.clear();
        rig.watchArmband();
        play(rig, row.script);
        EXPECT_THAT(rig.log, ElementsAreArray(row.log)) << row.name;
    }
}

// The getting-started guide's Presentations page, clause by clause (its
// sentences cut at "." and ";"), lower case.
QStringList presentationsPageClauses()
{
    // The path is set by the build. An unreadable file or a missing page gives an empty list,
    // which the caller must treat as a failure.
    QFile file(QStringLiteral(VAV_GUIDE_QML));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString qml = QString::fromUtf8(file.readAll());
    const int begin = qml.indexOf(QStringLiteral("pageName: \"presentations\""));
    if (begin < 0)
        return {};
    // Starts one past the page's own marker, which would otherwise be found again and leave an
    // empty page.
    const int end = qml.indexOf(QStringLiteral("pageName:"), begin + 1);
    // A length of -1 takes the rest of the text, for the case that this is the last page.
    const QString page = qml.mid(begin, end < 0 ? -1 : end - begin);
    QStringList clauses;
    // Takes the text between two plain quotes, so property values count as well as sentences, the
    // page's name among them.
    static const QRegularExpression literal(QStringLiteral("\"([^\"]*)\""));
    for (auto it = literal.globalMatch(page); it.hasNext();) {
        // "Make a fist; let go." would give "make a fist", "let go" and an empty clause, which
        // matches no word and does no harm.
        for (const QString& clause : it.next().captured(1).split(QRegularExpression(QStringLiteral("[.;]"))))
            clauses << clause.trimmed().toLower();
    }
    return clauses;
}

// What the page tells the user to do is what the presenter does with it.
TEST(PresenterAppTest, TheGuidesPresentationsPageSaysWhatTheGesturesDo)
{
    const QStringList clauses = presentationsPageClauses();
    ASSERT_FALSE(clauses.isEmpty()) << VAV_GUIDE_QML;
    // The words may stand in a clause in whatever order, but must share one: "left" in one
    // sentence and "zoom" in the next do not count as saying both.
    const auto says = [&](const std::vector<const char*>& words) {
        for (const QString& clause : clauses) {
            bool all = true;
            for (const char* word : words)
                all = all && clause.contains(QLatin1String(word));
            if (all)
                return true;
        }
        return false;
    };
    // Ties the two sides together: words that the guide must contain, and the script that must
    // have the effect they promise.
    struct Claim {
        std::vector<const char*> words; // in one clause of the page
        std::vector<Step> script;
        std::string effect; // in the presenter's log
        bool held; // the pose is held past the wave-in hold
    };
    const std::vector<Claim> claims = {
        {{"double tap", "next slide"}, {pose(kDoubleTap)}, "key 58 down", false},
        {{"wave in", "hold", "previous slide"}, {pose(kWaveIn)}, "key 57 down", true},
        {{"fist", "show a pointer"}, {pose(kFist)}, "pointer 1", false},
        {{"twist", "left", "pointer up"}, {twistLeft()}, "usage PresentationAction LockPointer", false},
        {{"double tap", "put it away"}, {twistLeft(), pose(kDoubleTap)}, "usage PresentationAction HidePointer", false},
        {{"twist", "right", "zoom in"}, {twistRight()}, "zoom 2.50", false},
        {{"double tap", "zoom out"}, {twistRight(), settle(), pose(kDoubleTap)}, "zoom 1.00", false},
    };
    for (const Claim& claim : claims) {
        const std::string name = claim.words.front() + std::string(" ... ") + claim.words.back();
        EXPECT_TRUE(says(claim.words)) << "the page does not say: " << name;
        // A hold of 150 ms keeps the one claim that waits for it short.
        Rig rig(true, 150);
        rig.front("pdfpc");
        rig.presenter->setActive(true);
        rig.log.clear();
        play(rig, claim.script);
        // Looks for a whole entry somewhere in the log, so "pointer 1" is not satisfied by
        // "pointer 1 trail", and other effects of the script are allowed.
        const auto seen = [&] { return std::count(rig.log.begin(), rig.log.end(), claim.effect) > 0; };
        // The hold is timed, so the event loop must turn until the key comes. The result is not
        // needed here, as the check below looks again.
        if (claim.held)
            appstest::eventually(seen);
        EXPECT_TRUE(seen()) << name << ": the presenter did not do " << claim.effect;
    }

    // Gestures the presenter leaves alone are not offered, nor a lock it
    // does not make (it keeps the armband unlocked while it is on).
    Rig rig;
    rig.front("pdfpc");
    rig.presenter->setActive(true);
    rig.log.clear();
    // The presenter has no action for this pose, and the guide must not mention one.
    rig.pose(kWaveOut);
    rig.pose(kRest);
    EXPECT_THAT(rig.log, ElementsAre());
    EXPECT_FALSE(says({"wave out"}));
    EXPECT_FALSE(says({"lock or unlock"}));
    EXPECT_FALSE(says({"left", "zoom"}));
}

// Here the armband is watched from before the start, so the unlock that the script rows throw away
// is the thing checked.
TEST(PresenterAppTest, StartingUnlocksInHoldModeAndWatchesInputOnlyWhileActive)
{
    Rig rig;
    rig.front("pdfpc");
    rig.watchArmband();
    QSignalSpy changes(rig.presenter.get(), &IVavControlAgent::activeChanged);
    EXPECT_FALSE(rig.filter->isInstalled());
    rig.presenter->setActive(true);
    EXPECT_TRUE(rig.filter->isInstalled());
    // A repeated start unlocks the armband and resets the pointer again, which gives the last two
    // entries, but it is neither reported nor signalled a second time.
    rig.presenter->setActive(true);
    EXPECT_THAT(rig.log, ElementsAre("unlock(1)", "pointer 0 trail",
                                     "usage EmbeddedAgentActive com.virovov.presenter", "unlock(1)",
                                     "pointer 0 trail"));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(1).toBool(), true);
    EXPECT_TRUE(rig.presenter->controller().stepEnabled());

    // A newly preferred armband is unlocked while active.
    rig.log.clear();
    std::shared_ptr<bridgetest::FakeVavDevice::State> state;
    QVav second(nullptr, bridgetest::FakeVavDevice::make(0x99, &state), vav::FirmwareVersion{});
    second.setConnected(1);
    // Drops what connecting may have sent, so the list holds just what becoming the preferred
    // armband causes.
    state->calls.clear();
    rig.orvs.add(&second);
    // The address matches the one the second fake was made with; this makes it the preferred
    // armband in place of the rig's.
    rig.orvs.setPreferredMacAddress(0x99);
    EXPECT_THAT(state->calls, ElementsAre("unlock(1)"));
    EXPECT_EQ(rig.presenter->vav(), &second);

    rig.presenter->setActive(false);
    EXPECT_FALSE(rig.filter->isInstalled());
    EXPECT_FALSE(rig.presenter->controller().stepEnabled());
    // Pressed with the filter removed. The two changes counted below are one start and one stop.
    rig.observer->pressKey(Qt::Key_Escape);
    EXPECT_EQ(changes.size(), 2);
}

// The controller is driven directly in place of gestures. Its pointer and zoom changes reach the
// overlay without a PresentationAction report, while the key press, which needs no armband, is
// still reported.
TEST(PresenterAppTest, WithoutAnArmbandNothingIsReportedButThePointerWorks)
{
    Rig rig(false);
    rig.front("pdfpc");
    rig.presenter->setActive(true);
    rig.log.clear();
    // Gestures cannot come without an armband; the controller's own state
    // changes still reach the overlay.
    rig.presenter->controller().setPointerState(PresentationController::Latched);
    rig.presenter->controller().setZoom(true, false);
    rig.presenter->controller().setPointerState(PresentationController::Hidden);
    // The zoom is still animating, so the way back to 1.0 has to be forced.
    rig.observer->pressKey(Qt::Key_Escape);
    EXPECT_THAT(rig.log, ElementsAre("pointer 1 trail", "centre 0.50 0.50", "zoom 2.50", "pointer 0",
                                     "zoom 1.00 forced", "usage PresentationManualInput Escape"));
}

TEST(PresenterAppTest, WaveInHeldStepsBackOncePerHoldOnlyInPresentationPrograms)
{
    for (const char* app : {"pdfpc", "gedit"}) {
        const bool presenting = std::string(app) == "pdfpc";
        Rig rig(true, 150);
        rig.front(app);
        rig.presenter->setActive(true);
        rig.log.clear();
        rig.pose(kWaveIn);
        // The armband's ramp times the hold, so it must run where a step back is possible and stay
        // off elsewhere.
        EXPECT_EQ(rig.armband->isRampRunning(), presenting) << app;
        const auto lefts = [&] { return std::count(rig.log.begin(), rig.log.end(), "key 57 down"); };
        if (presenting) {
            // Two strokes from one unbroken pose show that the step repeats for as long as the
            // pose is held.
            ASSERT_TRUE(appstest::eventually([&] { return lefts() >= 2; })) << app;
        } else {
            // The condition cannot come true, so this simply turns the event loop for 400 ms, more
            // than two holds of 150, to give a wrong stroke time to appear.
            appstest::eventually([] { return false; }, std::chrono::milliseconds(400));
            EXPECT_EQ(lefts(), 0) << app;
        }
        rig.pose(kRest);
        EXPECT_FALSE(rig.armband->isRampRunning());
        // One report for each stroke, and none where no stroke was sent.
        EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "usage PresentationAction RetractBuildStep"), lefts());
    }
}

TEST(PresenterAppTest, AgentIdentityAndTheUserSwitch)
{
    Rig rig;
    PresenterApp& p = *rig.presenter;
    EXPECT_EQ(p.name(), "Presentation Mode");
    EXPECT_EQ(p.identifier(), "com.virovov.presenter");
    EXPECT_EQ(p.iconSource(), "assets/icons/agents/presentation-active.png");
    EXPECT_EQ(p.inactiveIconSource(), "assets/icons/agents/presentation-inactive.png");
    // The application manager's QML reads both under "qrc:/".
    initAppsResources();
    // QFile reaches the resources under ":/", the counterpart of the "qrc:/" that QML uses.
    for (const QString& image : {p.iconSource(), p.inactiveIconSource()})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/") + image)) << image.toStdString();
    // The presenter accepts a program it does not know; whether a gesture sends keys there is
    // decided separately.
    EXPECT_TRUE(p.appliesTo("gedit", "notes"));
    EXPECT_TRUE(p.functioning());
    EXPECT_FALSE(p.scriptAgent() || p.developerAgent() || p.wantsMousePointer() || p.hasOpenAction());
    EXPECT_FALSE(p.userEnabled()) << "off until the user turns it on";

    // The browser rows are told apart by their titles, the document viewers by program name alone.
    // A program that is not recognised gives an empty name.
    const struct {
        const char* app;
        const char* title;
        const char* name;
    } apps[] = {
        {"soffice.bin", "Presenting: talk.odp", "LibreOffice Impress"},
        {"pdfpc", "", "pdfpc"},
        {"evince", "", "Evince"},
        {"okular", "", "Okular"},
        {"chromium", "Deck - Google Slides", "Google Slides"},
        {"firefox", "prezi", "Prezi"},
        {"vez-urezora", "", ""},
        {"gedit", "", ""},
    };
    for (const auto& a : apps) {
        rig.front(a.app, a.title);
        EXPECT_EQ(p.supportedApplicationName().toStdString(), a.name) << a.app;
    }

    QSignalSpy spy(&p, &IVavControlAgent::userEnabledChanged);
    p.setUserEnabled(true);
    // Setting the same value again must not signal, which the count below checks.
    p.setUserEnabled(true);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "com.virovov.presenter");
    EXPECT_TRUE(QSettings().value("EmbeddedAgentState/com.virovov.presenter/EmbeddedAgentIsUserEnabled").toBool());
    // The old presenter goes first; assigning over it would have two alive on the same filter and
    // overlay while the new one is built.
    rig.presenter.reset();
    rig.presenter = std::make_unique<PresenterApp>(&rig.detector, &rig.usage, &rig.overlay, &rig.pointer,
                                                   &rig.provider, PresenterApp::Seams{&rig.keys, rig.filter.get(),
                                                                                      &rig.orvs, 1000});
    // The switch can only have come from the settings, since the new presenter was not told.
    EXPECT_TRUE(rig.presenter->userEnabled()) << "read back at construction";
}

TEST(PresenterAppTest, PointerColourFollowsThePreference)
{
    Rig rig;
    // Already applied when the presenter was built, before a preference changed.
    EXPECT_EQ(rig.overlay.color_, QColor(220, 37, 50, 255));
    Preferences::instance().setPresentationPointerColor(QColor(10, 200, 30));
    EXPECT_EQ(rig.overlay.color_, QColor(10, 200, 30));
    // The preferences outlive the rig, so the colour is put back for the tests that follow.
    Preferences::instance().setPresentationPointerColor(QColor(220, 37, 50, 255));
}

TEST(PresenterAppTest, GesturesReachTheProviderWithTheArmbandAddress)
{
    Rig rig;
    rig.front("pdfpc");
    rig.presenter->setActive(true);
    std::vector<std::string> seen;
    // Listens beside the presenter, on the provider that the rig shares with it.
    QObject::connect(&rig.provider, &AdvancedGestureProvider::detected,
                     [&](AdvancedGestureType type, uint64_t mac) {
                         seen.push_back(std::to_string(type) + " " + std::to_string(mac));
                     });
    rig.twist(-0.3f);
    // A single entry: the fist and release inside the twist are not gestures of their own to the
    // provider. The number in front is the gesture's type, then comes the armband's address in
    // decimal.
    EXPECT_THAT(seen, ElementsAre("0 " + std::to_string(kMac)));
}

// The agent chooser resets the overlay when the presenter stops; a zoom
// still animating then must not stay frozen over the desktop.
TEST(PresenterAppTest, AnAgentSwitchDuringTheZoomAnimationEndsAtOneWithNoWindows)
{
    // Supplies the armband, filter and detector; its presenter is replaced below by one that works
    // on a real SystemOverlay.
    Rig rig;
    appstest::FakeScreenList screens;
    PatternScreenGrabber grabber;
    FixedCompositorProbe composited{true};
    std::vector<std::shared_ptr<appstest::WindowRecord>> records;
    SystemOverlay::Seams seams;
    seams.screens = &screens;
    seams.grabber = &grabber;
    seams.compositorProbe = &composited;
    // The record is shared between the window and the list, so whether a window is gone can still
    // be read afterwards. The list is declared before the overlay because this function refers to
    // it.
    seams.windowFactory = [&](QScreen*) {
        auto record = std::make_shared<appstest::WindowRecord>();
        record->index = static_cast<int>(records.size());
        records.push_back(record);
        return std::make_unique<appstest::RecordingOverlayWindow>(record);
    };
    SystemOverlay overlay(std::move(seams));
    OverlayPointerController pointer(&rig.source, &overlay);
    // Frees the filter and provider before the second presenter takes them.
    rig.presenter.reset();
    PresenterApp presenter(&rig.detector, &rig.usage, &overlay, &pointer, &rig.provider,
                           PresenterApp::Seams{&rig.keys, rig.filter.get(), &rig.orvs, 1000});
    presenter.setUserEnabled(true);

    agenttest::FakeLoader loader;
    agenttest::ScriptedPrompts prompts;
    agenttest::FakeForegroundProbe foreground;
    foreground.app = "pdfpc";
    VavEventDistributor distributor;
    ControlAgentManager::Services services;
    services.overlay = &overlay;
    services.overlayPointerController = &pointer;
    services.appContextDetector = &rig.detector;
    services.loader = &loader;
    services.prompts = &prompts;
    services.foregroundProbe = &foreground;
    // An hour, so the timer does not fire during the test and the poll below decides when the
    // front program is read.
    services.foregroundPollMs = 3600 * 1000;
    services.distributor = &distributor;
    ControlAgentManager manager(services, {&presenter});
    manager.activate();
    manager.windowInfo().poll();
    ASSERT_TRUE(presenter.isActive());

    rig.twist(0.2f);
    // Both checks set the scene: the stop must come in the middle of the animation, with the
    // controller still zoomed.
    ASSERT_TRUE(overlay.isZoomAnimating());
    ASSERT_TRUE(presenter.controller().isZoomed());
    manager.deactivate();
    EXPECT_FALSE(presenter.isActive());
    // The real overlay animates on the event loop, so its end has to be waited for.
    ASSERT_TRUE(appstest::eventually([&] { return !overlay.isZoomAnimating(); }));
    EXPECT_EQ(overlay.zoomFactor(), 1.0f);
    EXPECT_EQ(overlay.windowCount(), 0u);
    // Goes through the windows made during the test, not just the last ones, to catch one that was
    // replaced but kept.
    for (const auto& record : records)
        EXPECT_FALSE(record->alive) << "window " << record->index;
}

} // namespace
