// The on-screen keyboard on an X server of its own with a compositing
// manager: what the model echoes, which keys the controller injects, dragging
// by a fist over the drag bar, ownership of the armband's events, and
// screenshots of the real window.

#include "apps/KeyboardController.h"
#include "apps/KeyboardModel.h"
#include "apps/KeyboardWindow.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/control/VavEventRequester.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/KeyTables.h"
#include "bridge/platform/RecordingBackend.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/PatternWindow.h"
#include "tests/apps/support/QmlWarnings.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/FixedPriorityRequester.h"
#include "tests/usage/CapturingReporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QQuickItem>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using ::testing::ElementsAreArray;

// Feeds key names and armband signals into the keyboard and checks what comes out: echo text,
// injected keys, window position, usage posts and screen pixels. The model tests need no window.
// The controller tests share a fixture that wires a fake armband, a recording input backend and a
// capturing reporter to one controller, and puts process-wide objects back afterwards, since the
// active armbands and the default backend outlive a test. The screenshot fixture adds a patterned
// window underneath. A test shows the keyboard first, because the dot and the drag bar exist only
// in a shown window.
appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    // The panel is translucent, and the pixel test expects it blended with the window below. That
    // blending needs a compositing manager.
    display.xvfb.compositor = true;
    return display;
}

namespace {

// "+Shift", "+A", "-A", "-Shift": the recorded key events by Qt key name.
std::vector<std::string> keyEvents(const RecordingBackend& backend)
{
    std::vector<std::string> keys;
    for (const std::string& event : backend.events()) {
        // A recorded event is text in words: a kind, a key index and an edge.
        std::istringstream in(event);
        std::string kind, edge;
        int index = 0;
        // Lines of another kind, or without a readable index and edge, are skipped, so pointer
        // events cannot disturb the comparison.
        if (!(in >> kind >> index >> edge) || kind != "key")
            continue;
        const int qtKey = keyIndexToQtKey(index);
        // Shift is named by hand, so the expected lists do not depend on how QKeySequence prints a
        // lone modifier.
        const std::string name = qtKey == Qt::Key_Shift ? "Shift" : QKeySequence(qtKey).toString().toStdString();
        // Any edge other than "down" counts as a release. The minus key therefore reads "+-" when
        // pressed and "--" when released.
        keys.push_back((edge == "down" ? "+" : "-") + name);
    }
    return keys;
}

// Cuts at white space. Runs of blanks count as one gap, and an empty text gives an empty list.
std::vector<std::string> split(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

TEST(KeyboardModelTest, WordsGiveTheEchoAndTheShiftState)
{
    // The shift state is the one left after the last word, not the one during typing.
    struct Case {
        const char* words;
        const char* echo;
        bool uppercase;
    };
    // Shift is a one-shot toggle: the next character uses it up even when it has no upper case, so
    // "shift question a" ends in a small "a", and a second shift cancels the first. Return empties
    // the echo but leaves a pending shift alone, and backspace on an empty echo does nothing.
    const Case cases[] = {
        {"shift a b", "Ab", false},
        {"shift 1", "1", false},
        {"question atsign", "?@", false},
        {"shift question a", "?a", false},
        {"shift", "", true},
        {"shift shift a", "a", false},
        {"space minus forwardslash period equal", " -/.=", false},
        {"h i backspace", "h", false},
        {"backspace backspace", "", false},
        {"h i return", "", false},
        {"shift return", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // A fresh model for each case, so that a shift left pending by one row cannot reach the
        // next.
        KeyboardModel model;
        for (const std::string& word : split(c.words))
            model.processInput(QString::fromStdString(word));
        EXPECT_EQ(model.displayText().toStdString(), c.echo);
        EXPECT_EQ(model.isUppercase(), c.uppercase);
    }
}

// Listeners of didPressKey must still see the state from before the key. The controller depends on
// such an order if it is to tell whether a letter is typed with shift.
TEST(KeyboardModelTest, AKeyIsAnnouncedBeforeItChangesAnythingAndResetClearsBoth)
{
    KeyboardModel model;
    std::vector<std::string> seen;
    // The slot runs inside the emission and reads the model at that moment, so each entry is key,
    // echo and shift state as a listener finds them.
    QObject::connect(&model, &KeyboardModel::didPressKey, [&](const QString& key) {
        seen.push_back(key.toStdString() + "|" + model.displayText().toStdString() + "|" +
                       (model.isUppercase() ? "upper" : "lower"));
    });
    for (const char* word : {"x", "shift", "y", "backspace"})
        model.processInput(QString::fromLatin1(word));
    // At "y" the echo is still "x" and shift still on; at "backspace" the "Y" has arrived and
    // shift is used up.
    EXPECT_THAT(seen, ElementsAreArray({"x||lower", "shift|x|lower", "y|x|upper", "backspace|xY|lower"}));

    // The echo is "x" here after the backspace. With shift on as well, reset has both to clear,
    // and the spies made afterwards count its signals alone.
    model.processInput(QStringLiteral("shift"));
    QSignalSpy text(&model, &KeyboardModel::displayTextChanged);
    QSignalSpy shift(&model, &KeyboardModel::isUppercaseChanged);
    model.reset();
    EXPECT_EQ(model.displayText(), QString());
    EXPECT_FALSE(model.isUppercase());
    EXPECT_EQ(text.count(), 1);
    EXPECT_EQ(shift.count(), 1);
    // Shift is already off, so the count must stay at 1. The text signal is left unchecked for
    // this second call.
    model.reset();
    EXPECT_EQ(shift.count(), 1) << "no shift change to announce the second time";
}

// Members are destroyed in reverse order of declaration, so whatever is handed out by pointer is
// declared before its user: the reporter and echo before usage, the armband before the controller.
class KeyboardControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Switched on before settings are touched, so that Qt's standard paths already point at
        // the test locations.
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        ActiveOrvs::instance().clear();
        // From here the injected keys are recorded in the fixture's backend, where keyEvents reads
        // them.
        setDefaultInputBackend(&backend);
        vav = std::make_unique<QVav>(nullptr, bridgetest::FakeVavDevice::make(0x112233445566), vav::FirmwareVersion{});
        vav->setConnected(1);
        ActiveOrvs::instance().add(vav.get());
        controller = std::make_unique<KeyboardController>(&usage);
        controller->setVav(vav.get());
        // The cursor in the middle of the screen: the window centres there.
        QCursor::setPos(640, 400);
        // The move goes through the X server, so it is read back until it has arrived. A window
        // shown too early would centre elsewhere.
        ASSERT_TRUE(appstest::eventually([] { return QCursor::pos() == QPoint(640, 400); }));
    }

    void TearDown() override
    {
        // The controller goes first, while the armband, the usage reporter and the backend it
        // works with are still alive.
        controller.reset();
        // The predicate never holds, so this is a plain 20 ms wait that lets pending work such as
        // deferred deletions run.
        appstest::eventually([] { return false; }, std::chrono::milliseconds(20));
        ActiveOrvs::instance().clear();
        // The backend is a member of the fixture, so the global pointer to it must be withdrawn
        // before the fixture is destroyed.
        setDefaultInputBackend(nullptr);
    }

    // The returned reference is good until the keyboard closes by return or by the armband
    // leaving, because the controller then drops that window. Calling this again makes a new one.
    KeyboardWindow& showKeyboard()
    {
        KeyboardWindow* window = controller->window();
        window->showCentered();
        EXPECT_TRUE(appstest::eventually([&] { return window->isExposed(); }));
        return *window;
    }

    // Looks up a QML item by object name. Call it only while a window exists, since
    // existingWindow() is null once the keyboard has closed.
    QObject* child(const char* name) { return controller->existingWindow()->rootObject()->findChild<QObject*>(name); }

    // Whether the dot's top-left corner lies at the pointer's fractions of the
    // room the dot has in the window.
    bool dotAtFractions(float fx, float fy)
    {
        KeyboardWindow* window = controller->existingWindow();
        // The dot is 10 pixels wide and high, so a fraction of 1 puts its corner 10 pixels short
        // of the edge. In a 525 x 427 window, 0.5 and 0.14 give about (257.5, 58.38).
        const QPointF want((window->width() - 10) * double(fx), (window->height() - 10) * double(fy));
        // The fractions are floats widened to double, so exact equality would be too strict.
        return std::abs(dot().x() - want.x()) < 1e-3 && std::abs(dot().y() - want.y()) < 1e-3;
    }

    // The dot's top-left corner in window pixels.
    QPointF dot() { return QPointF(child("pointerDot")->property("x").toDouble(), child("pointerDot")->property("y").toDouble()); }

    // Puts the pointer so that the dot's corner lies at window pixel p.
    void pointAt(QPointF p)
    {
        KeyboardWindow* window = controller->existingWindow();
        // The inverse of the calculation in dotAtFractions: pixel (100, 60) in a 525 x 427 window
        // becomes about 0.194 and 0.144.
        controller->pointer().setPosition(static_cast<float>(p.x() / (window->width() - 10)),
                                          static_cast<float>(p.y() / (window->height() - 10)));
    }

    std::vector<std::string> usageEvents()
    {
        std::vector<std::string> events;
        for (const auto& post : reporter.posts()) {
            for (const char* name : {"EmbeddedAgentActive", "EmbeddedAgentInactive"}) {
                // The quotes make the name match as a whole JSON string, and the second condition
                // drops posts that concern another application.
                if (post.body.find(std::string("\"") + name + "\"") != std::string::npos &&
                    post.body.find("com.virovov.VavKeyboard") != std::string::npos)
                    events.push_back(name);
            }
        }
        return events;
    }

    // Declared first, so it is built before the other members and destroyed after them, spanning
    // the whole life of the keyboard window.
    appstest::QmlWarningsFail qmlWarnings;
    RecordingBackend backend;
    usagetest::CapturingReporter reporter;
    std::ostringstream echo;
    VezUrezoraUsageReporter usage{&reporter, "00000000-0000-0000-0000-000000000000", true,
                                  UsageContext{"linux", "12", "1.0.1", "00000000-0000-0000-0000-000000000001"},
                                  &echo};
    std::unique_ptr<QVav> vav;
    std::unique_ptr<KeyboardController> controller;
};

TEST_F(KeyboardControllerTest, TypedWordsInjectTheirKeysWithShiftOnlyForLetters)
{
    struct Case {
        const char* words;
        std::vector<std::string> keys;
    };
    // Keys are named without regard to case, so "+A" alone is a small a and Shift around it makes
    // it a capital. A pending shift is not passed on for digits and signs, while "question" and
    // "atsign" bring their own Shift because they lie on the "/" and "2" keys.
    const Case cases[] = {
        {"a", {"+A", "-A"}},
        {"shift a b", {"+Shift", "+A", "-A", "-Shift", "+B", "-B"}},
        {"shift 1", {"+1", "-1"}},
        {"shift minus", {"+-", "--"}},
        {"question", {"+Shift", "+/", "-/", "-Shift"}},
        {"atsign", {"+Shift", "+2", "-2", "-Shift"}},
        {"shift question a", {"+Shift", "+/", "-/", "-Shift", "+A", "-A"}},
        {"space forwardslash period equal backspace",
         {"+Space", "-Space", "+/", "-/", "+.", "-.", "+=", "-=", "+Backspace", "-Backspace"}},
        {"return", {"+Return", "-Return"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // Shown anew for each row, since the "return" row closes the keyboard.
        showKeyboard();
        controller->model().reset();
        // Cleared after showing and resetting, so that the row's own words account for all that is
        // compared.
        backend.clearEvents();
        for (const std::string& word : split(c.words))
            controller->model().processInput(QString::fromStdString(word));
        EXPECT_EQ(keyEvents(backend), c.keys);
        // After the "return" row no window is left, so window() makes a fresh one here, which is
        // hidden at once.
        controller->window()->hide();
        appstest::eventually([] { return false; }, std::chrono::milliseconds(10));
    }
}

TEST_F(KeyboardControllerTest, ReturnClosesTheKeyboardAndLetsGoOfTheEvents)
{
    KeyboardWindow& window = showKeyboard();
    // Becomes null when the window is deleted. The plain reference must not be used after
    // "return".
    QPointer<KeyboardWindow> shown(&window);
    EXPECT_EQ(VavEventDistributor::instance().owner(), controller.get());
    QSignalSpy dismissed(controller.get(), &KeyboardController::keyboardDismissed);

    // Gives the echo some text, so that finding it empty later means something.
    controller->model().processInput(QStringLiteral("h"));
    controller->model().processInput(QStringLiteral("return"));

    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(controller->existingWindow(), nullptr) << "the next start makes a fresh window";
    EXPECT_FALSE(VavEventDistributor::instance().isRegistered(controller.get()));
    EXPECT_EQ(controller->model().displayText(), QString());
    // The controller forgets the window at once, but its deletion comes later through the event
    // loop, hence the wait.
    EXPECT_TRUE(appstest::eventually([&] { return shown.isNull(); })) << "the hidden window is deleted";
    EXPECT_THAT(usageEvents(), ElementsAreArray({"EmbeddedAgentActive", "EmbeddedAgentInactive"}));
}

TEST_F(KeyboardControllerTest, TheArmbandLeavingClosesTheKeyboard)
{
    // Losing the arm and losing the connection must have the same effect, so both setters run
    // through the same checks.
    for (const auto leave : {&QVav::setArmUnsynced, &QVav::setDisconnected}) {
        showKeyboard();
        QSignalSpy dismissed(controller.get(), &KeyboardController::keyboardDismissed);
        (vav.get()->*leave)(5);
        EXPECT_EQ(dismissed.count(), 1);
        EXPECT_EQ(controller->existingWindow(), nullptr);
        // Connects the armband again for the next round, where showKeyboard makes a new window.
        vav->setConnected(6);
    }
}

TEST_F(KeyboardControllerTest, AHigherRequesterHidesTheDotUntilTheKeyboardGetsTheEventsBack)
{
    KeyboardWindow& window = showKeyboard();
    QObject* dotItem = child("pointerDot");
    // Away from home, so that the later check of the home position proves a move.
    pointAt(QPointF(300, 300));
    EXPECT_TRUE(dotItem->property("visible").toBool());
    EXPECT_TRUE(controller->pointer().active());

    // Priority 4 lies just above the keyboard's 3 when it is not dragging, which is enough to take
    // the events.
    bridgetest::FixedPriorityRequester menu{4}; // the quick-launch menu
    VavEventDistributor::instance().addRequester(&menu);
    EXPECT_FALSE(dotItem->property("visible").toBool());
    EXPECT_FALSE(controller->pointer().active());
    EXPECT_FLOAT_EQ(controller->pointer().x(), KeyboardController::kHomeX);
    EXPECT_FLOAT_EQ(controller->pointer().y(), KeyboardController::kHomeY);

    // The distributor was given a pointer to a local object, so it has to be removed before the
    // test ends.
    VavEventDistributor::instance().removeRequester(&menu);
    EXPECT_TRUE(dotItem->property("visible").toBool());
    EXPECT_TRUE(controller->pointer().active());
    // Losing the events counts as inactive although the window stays open, and getting them back
    // counts as active again.
    EXPECT_THAT(usageEvents(), ElementsAreArray({"EmbeddedAgentActive", "EmbeddedAgentInactive", "EmbeddedAgentActive"}));
    window.hide();
}

TEST_F(KeyboardControllerTest, AFistElsewhereBringsTheDotHome)
{
    KeyboardWindow& window = showKeyboard();
    const float homeX = KeyboardController::kHomeX;
    const float homeY = KeyboardController::kHomeY;
    // Pins the home values, because the screenshot test works out the dot's pixel from 0.5 and
    // 0.14.
    EXPECT_EQ(homeX, 0.5f);
    EXPECT_EQ(homeY, 0.14f);
    pointAt(QPointF(300, 300));
    ASSERT_FALSE(dotAtFractions(homeX, homeY));

    // The dot is off the drag bar, so the fist starts no drag and the priority stays at 3.
    Q_EMIT vav->poseChanged(10, static_cast<uint>(vav::Pose::Fist));
    EXPECT_FALSE(controller->isDragging());
    EXPECT_EQ(controller->priority(), 3);
    EXPECT_TRUE(dotAtFractions(homeX, homeY));
    EXPECT_TRUE(child("pointerDot")->property("visible").toBool());

    // Moved away again, otherwise the release could not be told from the fist that already brought
    // the dot home.
    pointAt(QPointF(200, 250));
    Q_EMIT vav->poseChanged(11, static_cast<uint>(vav::Pose::Rest));
    EXPECT_TRUE(dotAtFractions(homeX, homeY)) << "a fist's release brings it home too";
    window.hide();
}

TEST_F(KeyboardControllerTest, AFistOverTheDragBarDragsTheWindowWithinTheScreen)
{
    KeyboardWindow& window = showKeyboard();
    QObject* dragBar = child("dragBar");
    // This pixel lies on the drag bar. The dot must be there before the fist, as hovering decides
    // whether a fist drags.
    pointAt(QPointF(100, 60));
    ASSERT_TRUE(window.canBeginDragging()) << "the dot hovers the drag bar";

    Q_EMIT vav->poseChanged(10, static_cast<uint>(vav::Pose::Fist));
    EXPECT_TRUE(controller->isDragging());
    // Dragging lifts the priority from 3 to 5, past the 4 of the requester added below.
    EXPECT_EQ(controller->priority(), 5);
    EXPECT_TRUE(dragBar->property("isDragging").toBool());
    EXPECT_FALSE(child("pointerDot")->property("visible").toBool());

    // The menu's priority no longer takes the events while dragging.
    bridgetest::FixedPriorityRequester menu{4}; // the quick-launch menu
    VavEventDistributor::instance().addRequester(&menu);
    EXPECT_EQ(VavEventDistributor::instance().owner(), controller.get());

    // Moves by the pointer's delta in pixels, stopping at the screen's edges
    // (1280 x 800; the last column and row are 1279 and 799).
    struct Case {
        QPoint from;
        float dx, dy;
        QPoint to;
    };
    // The new position loses its fraction: 100 + 10.7 gives 110 and 100 - 20.2 gives 79. The far
    // limits are 1279 - 525 = 754 and 799 - 427 = 372.
    const Case cases[] = {
        {{100, 100}, 10.7f, -20.2f, {110, 79}},
        {{100, 100}, -150.0f, -150.0f, {0, 0}},
        {{700, 300}, 500.0f, 500.0f, {1279 - 525, 799 - 427}},
        {{0, 0}, -1.0f, 0.0f, {0, 0}},
    };
    for (const Case& c : cases) {
        window.setPosition(c.from);
        window.moveBy(c.dx, c.dy);
        EXPECT_EQ(window.position(), c.to) << "from " << c.from.x() << "," << c.from.y();
    }

    // Armband motion while dragging moves the window, not the dot.
    window.setPosition(300, 200);
    const QPointF dotBefore = dot();
    Q_EMIT vav->orientationReceived(0, QQuaternion::fromEulerAngles(5.0f, 10.0f, 0.0f));
    Q_EMIT vav->gyroscopeReceived(0, QVector3D(0.0f, 0.0f, -40.0f));
    // Checks that the window moved, not how far, since the distance depends on how motion is
    // scaled.
    EXPECT_NE(window.position(), QPoint(300, 200));
    EXPECT_EQ(dot(), dotBefore);

    // A window wider than the screen stays at its left edge.
    window.rootObject()->setWidth(1400);
    ASSERT_TRUE(appstest::eventually([&] { return window.width() == 1400; }));
    // With 1400 pixels the right-hand limit would be 1279 - 1400 = -121, below the left one. The
    // left edge has to win for moves in either direction.
    for (const float dx : {-40.0f, 40.0f, 4000.0f}) {
        window.setPosition(0, 100);
        window.moveBy(dx, 0.0f);
        EXPECT_EQ(window.x(), 0) << "moved by " << dx;
    }
    window.rootObject()->setWidth(525);

    Q_EMIT vav->poseChanged(11, static_cast<uint>(vav::Pose::Rest));
    EXPECT_FALSE(controller->isDragging());
    EXPECT_EQ(controller->priority(), 3);
    EXPECT_FALSE(dragBar->property("isDragging").toBool());
    // Back at priority 3, the controller loses the events to the waiting requester as soon as the
    // drag ends.
    EXPECT_EQ(VavEventDistributor::instance().owner(), &menu);
    VavEventDistributor::instance().removeRequester(&menu);
    window.hide();
}

TEST_F(KeyboardControllerTest, RealPointerEventsDoNotHoverOrPress)
{
    KeyboardWindow& window = showKeyboard();
    pointAt(QPointF(100, 60));
    // The hover comes from the armband's pointer. Were the events below let through, the move or
    // the leave would end it.
    ASSERT_TRUE(window.canBeginDragging());
    // Real events, as Qt makes them from the X server's: a move far away,
    // a leave, a click and a wheel turn.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 300), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&window, &leave);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(300, 300), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(300, 300), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    // Leaves 700 ms for any delayed reaction before the state is checked.
    appstest::eventually([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_TRUE(window.canBeginDragging()) << "the drag bar is still hovered";
    EXPECT_EQ(controller->model().displayText(), QString());
    window.hide();
}

// Screenshots. The window draws a translucent dark panel over the black root.
class KeyboardScreenshotTest : public KeyboardControllerTest {
protected:
    void SetUp() override
    {
        KeyboardControllerTest::SetUp();
        // Shown before the keyboard, so that the keyboard opens on top of it.
        desktop.show();
        ASSERT_TRUE(appstest::eventually([&] { return desktop.isVisible(); }));
        // Gives the pattern time to reach the screen before a test grabs it.
        appstest::eventually([] { return false; }, std::chrono::milliseconds(100));
    }

    appstest::PatternWindow desktop;

    QImage shot(const QString& name, const std::function<bool(const QImage&)>& accept)
    {
        QImage image;
        // Grabs again until the picture is accepted. On a timeout the last grab is still saved and
        // returned, so the caller's own checks fail with an image to look at.
        appstest::eventually([&] {
            image = appstest::grabRoot();
            return accept(image);
        });
        appstest::saveScreenshot(image, name.toStdString());
        return image;
    }
};

bool near(QRgb a, QColor b, int tolerance = 24)
{
    // Compares channel by channel and ignores alpha. A difference equal to the tolerance still
    // passes.
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// The red of the dot at the window's pixel.
bool redAt(const QImage& image, QPoint p)
{
    return near(image.pixel(p), QColor("#f13649"), 40);
}

TEST_F(KeyboardScreenshotTest, TheKeyboardShowsCentredWithTheDotHomeAndTheEcho)
{
    KeyboardWindow& window = showKeyboard();
    // Half of 525 x 427, rounded down, is 262 x 213, so the window's corner lies at (378, 187).
    EXPECT_EQ(window.geometry(), QRect(640 - 262, 400 - 213, 525, 427));
    const QPoint origin = window.position();
    // The dot's centre at home: ((525-10)*0.5 + 5, (427-10)*0.14 + 5).
    const QPoint dotCentre = origin + QPoint(262, 63);
    for (const char* word : {"shift", "h", "i"})
        controller->model().processInput(QString::fromLatin1(word));

    const QRect echo(origin + QPoint(40, 102), QSize(310, 55));
    const QImage image = shot(QStringLiteral("keyboard-centred"), [&](const QImage& i) {
        int dark = 0;
        // Counts dark pixels along the middle row of the echo field, where the letters of "Hi"
        // cross the white ground. More than three mean that the text has been painted.
        for (int x = echo.left() + 5; x < echo.left() + 80; ++x)
            dark += qGray(i.pixel(x, echo.center().y())) < 100 ? 1 : 0;
        return redAt(i, dotCentre) && dark > 3;
    });
    EXPECT_TRUE(redAt(image, dotCentre)) << "the dot at home";
    // Five pixels in from the top right corner, clear of both the field's edge and the short text
    // at its left.
    EXPECT_TRUE(near(image.pixel(echo.right() - 5, echo.top() + 5), Qt::white)) << "the echo field";
    const QPoint outside = origin - QPoint(3, 3);
    EXPECT_TRUE(near(image.pixel(outside), appstest::PatternWindow::colourAt(outside.x(), outside.y()), 4))
        << "nothing drawn outside";
    // The panel: the window's colour at 73 % over the desktop.
    const QPoint inPanel = origin + QPoint(20, 300);
    const QRgb under = appstest::PatternWindow::colourAt(inPanel.x(), inPanel.y());
    // Source-over blending with alpha 0xbb, which is 187 of 255. A channel of 0x13 over 255 gives
    // (19 * 187 + 255 * 68) / 255 = 81.
    const auto blend = [](int top, int below) { return (top * 0xbb + below * (255 - 0xbb)) / 255; };
    const QColor want(blend(0x13, qRed(under)), blend(0x1d, qGreen(under)), blend(0x28, qBlue(under)));
    EXPECT_TRUE(near(image.pixel(inPanel), want, 6)) << std::hex << image.pixel(inPanel) << " want " << want.rgb();
    window.hide();
}

TEST_F(KeyboardScreenshotTest, ShiftShowsUpperCaseCaptionsAndDraggingShowsTheBorder)
{
    KeyboardWindow& window = showKeyboard();
    const QPoint origin = window.position();
    // Key "q": row 2 of the keys, first column.
    const QRect qKey(origin + QPoint(40, 102 + 65 + 45), QSize(40, 40));
    // Rows are 45 pixels apart, a 40 pixel key and a gap of 5. The shift key spans two columns
    // with their gap, hence 85.
    const QRect shiftKey(origin + QPoint(40, 102 + 65 + 3 * 45), QSize(85, 40));
    const QImage lower = shot(QStringLiteral("keyboard-lower-case"), [&](const QImage& i) {
        // Sampled near the key's corner, away from the caption, so that the background colour
        // alone is read.
        return near(i.pixel(shiftKey.left() + 4, shiftKey.top() + 4), QColor("#26323d"), 10);
    });
    controller->model().processInput(QStringLiteral("shift"));
    // The shift key's lighter colour tells that the new state is on screen. Only then is the
    // picture of "q" worth comparing.
    const QImage upper = shot(QStringLiteral("keyboard-upper-case"), [&](const QImage& i) {
        return near(i.pixel(shiftKey.left() + 4, shiftKey.top() + 4), QColor("#697a7d"), 10);
    });
    EXPECT_TRUE(near(upper.pixel(shiftKey.left() + 4, shiftKey.top() + 4), QColor("#697a7d"), 10));
    EXPECT_NE(lower.copy(qKey), upper.copy(qKey)) << "the caption changed";

    const QPoint border = origin + QPoint(0, 200);
    // The accent colour must be absent before the drag, or finding it afterwards would prove
    // nothing.
    EXPECT_FALSE(near(upper.pixel(border), QColor(0xe0, 0x59, 0x2a)));
    pointAt(QPointF(100, 60));
    Q_EMIT vav->poseChanged(10, static_cast<uint>(vav::Pose::Fist));
    const QImage dragging = shot(QStringLiteral("keyboard-dragging"), [&](const QImage& i) {
        return near(i.pixel(border), QColor(0xe0, 0x59, 0x2a));
    });
    EXPECT_TRUE(near(dragging.pixel(border), QColor(0xe0, 0x59, 0x2a))) << "the border in the accent colour";
    // Opens the fist to end the drag before the window is hidden.
    Q_EMIT vav->poseChanged(11, static_cast<uint>(vav::Pose::Rest));
    window.hide();
}

} // namespace
