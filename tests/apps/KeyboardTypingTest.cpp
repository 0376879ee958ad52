// Typing with the on-screen keyboard into another X client: a probe window
// holds the focus, the keyboard's pointer is set over keys through its
// controller and the real QML's dwell presses them; the keys arrive at the
// probe through XTest while the focus never moves. Real pointer clicks on
// the keyboard type nothing.

#include "apps/KeyboardController.h"
#include "apps/KeyboardWindow.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/QmlWarnings.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>

appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    display.xvfb.compositor = true;
    return display;
}

namespace {

// A plain X client with a window that takes the focus and logs the text of
// the key presses it gets ("<Return>" for Return).
class ProbeClient {
public:
    ProbeClient()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        XSetWindowAttributes attributes{};
        attributes.event_mask = KeyPressMask | StructureNotifyMask | FocusChangeMask;
        attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 20, 20, 320, 200, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &attributes);
        XStoreName(display_, window_, "probe");
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~ProbeClient()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    ProbeClient(const ProbeClient&) = delete;
    ProbeClient& operator=(const ProbeClient&) = delete;

    bool valid() const { return display_ != nullptr; }

    bool mapped()
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state == IsViewable;
    }

    void takeFocus()
    {
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    bool hasFocus()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus == window_;
    }

    // Reads what has arrived; returns everything typed so far.
    const std::string& typed()
    {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress)
                continue;
            char text[16] = {};
            KeySym keysym = NoSymbol;
            const int length = XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr);
            if (keysym == XK_Return)
                typed_ += "<Return>";
            else
                typed_.append(text, static_cast<size_t>(length));
        }
        return typed_;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    std::string typed_;
};

// A real click of the first button at a screen pixel, through XTest.
void realClick(QPoint at)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// The centre of the key that sends `word`, in window pixels.
QQuickItem* findKey(QQuickItem* item, const QString& word)
{
    if (item->property("word").toString() == word)
        return item;
    // Visual children: the keys a Repeater makes are not QObject children.
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* key = findKey(child, word))
            return key;
    }
    return nullptr;
}

QPointF keyCentre(KeyboardWindow& window, const QString& word)
{
    if (QQuickItem* key = findKey(window.rootObject(), word))
        return key->mapToScene(QPointF(key->width() / 2, key->height() / 2));
    ADD_FAILURE() << "no key for " << word.toStdString();
    return QPointF();
}

void settle(int milliseconds)
{
    appstest::eventually([] { return false; }, std::chrono::milliseconds(milliseconds));
}

class KeyboardTypingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        ActiveOrvs::instance().clear();
    }

    // Puts the pointer so that the dot's corner, where the keyboard hovers,
    // lies at window pixel p.
    void pointAt(KeyboardWindow& window, QPointF p)
    {
        controller.pointer().setPosition(static_cast<float>(p.x() / (window.width() - 10)),
                                         static_cast<float>(p.y() / (window.height() - 10)));
    }

    appstest::QmlWarningsFail qmlWarnings;
    KeyboardController controller{nullptr};
};

TEST_F(KeyboardTypingTest, DwellingOnKeysTypesIntoTheFocusedClientAndReturnCloses)
{
    ProbeClient probe;
    ASSERT_TRUE(probe.valid());
    ASSERT_TRUE(appstest::eventually([&] { return probe.mapped(); }));
    probe.takeFocus();
    ASSERT_TRUE(probe.hasFocus());

    KeyboardWindow* window = controller.window();
    window->showCentered();
    ASSERT_TRUE(appstest::eventually([&] { return window->isExposed(); }));
    EXPECT_EQ(VavEventDistributor::instance().owner(), &controller);
    settle(200);
    EXPECT_TRUE(probe.hasFocus()) << "showing the keyboard took the focus";

    // Real clicks on a key, held longer than a dwell, type nothing.
    const QPoint qOnScreen = window->position() + keyCentre(*window, QStringLiteral("q")).toPoint();
    realClick(qOnScreen);
    settle(900);
    realClick(qOnScreen + QPoint(3, 2));
    settle(900);
    EXPECT_EQ(controller.model().displayText(), QString());
    EXPECT_EQ(probe.typed(), "");

    std::vector<QString> pressed;
    QObject::connect(&controller.model(), &KeyboardModel::didPressKey,
                     [&](const QString& word) { pressed.push_back(word); });
    const QPointF rest(20, 20); // on the panel, over no key
    for (const char* word : {"shift", "h", "i", "return"}) {
        SCOPED_TRACE(word);
        const size_t before = pressed.size();
        pointAt(*window, keyCentre(*window, QString::fromLatin1(word)));
        ASSERT_TRUE(appstest::eventually([&] { return pressed.size() > before; }));
        EXPECT_EQ(pressed.back(), QString::fromLatin1(word));
        EXPECT_EQ(pressed.size(), before + 1);
        if (controller.existingWindow())
            pointAt(*window, rest);
        EXPECT_TRUE(probe.hasFocus());
    }

    EXPECT_TRUE(appstest::eventually([&] { return probe.typed() == "Hi<Return>"; }))
        << "the probe read \"" << probe.typed() << "\"";
    EXPECT_EQ(controller.existingWindow(), nullptr) << "return closes the keyboard";
    EXPECT_FALSE(VavEventDistributor::instance().isRegistered(&controller));
    EXPECT_TRUE(probe.hasFocus());
}

TEST_F(KeyboardTypingTest, HoldingTheDotOnAKeyPressesItOnceAndBackspaceRepeats)
{
    KeyboardWindow* window = controller.window();
    window->showCentered();
    ASSERT_TRUE(appstest::eventually([&] { return window->isExposed(); }));
    for (const char* word : {"a", "b", "c"})
        controller.model().processInput(QString::fromLatin1(word));

    std::vector<QString> pressed;
    QObject::connect(&controller.model(), &KeyboardModel::didPressKey,
                     [&](const QString& word) { pressed.push_back(word); });
    pointAt(*window, keyCentre(*window, QStringLiteral("x")));
    ASSERT_TRUE(appstest::eventually([&] { return !pressed.empty(); }));
    settle(1500);
    EXPECT_EQ(pressed, std::vector<QString>{QStringLiteral("x")}) << "a letter presses once while the dot stays";

    pointAt(*window, QPointF(20, 20));
    pressed.clear();
    pointAt(*window, keyCentre(*window, QStringLiteral("backspace")));
    ASSERT_TRUE(appstest::eventually([&] { return pressed.size() >= 3; }));
    EXPECT_EQ(pressed, std::vector<QString>(3, QStringLiteral("backspace")));
    pointAt(*window, QPointF(20, 20));
    window->hide();
}

} // namespace
