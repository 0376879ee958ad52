/*
 * Drives QML windows on a live X11 desktop and checks them from two sides: what Qt reports, and
 * what the X server and window manager report through the x11 helpers. Most tests open a probe
 * window with showQmlWindow(), wait until it is exposed, and then minimise, close, raise or show
 * it again. Window managers act asynchronously, so such effects are polled with eventually(),
 * while effects inside the process are checked at once. Signal spies count visibility changes and
 * closes, and are attached just before the step whose signals matter.
 */
#include "services/QmlViewTypeWidget.h"
#include "services/QmlViewTypeWrapper.h"
#include "tests/shell/support/WindowTest.h"

#include <QApplication>
#include <QDir>
#include <QQuickItem>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace shelltest;

namespace {

// The scene the tests load. Without explicit limits its window comes out at 320 by 200, which the
// size and colour checks rely on.
const QUrl kProbe(QStringLiteral("qrc:/FrameworkProbe.qml"));

// A minimal window that counts close requests and gives a fixed answer to them. Its flags are set
// in the constructor, before the first show, so a test can still replace them without disturbing a
// visible window.
class ProbeWindow : public QmlViewTypeWidget {
public:
    explicit ProbeWindow(bool refuse = false)
        : refuse_(refuse)
    {
        setWindowFlags(kDialogWindowFlags);
        setWindowTitle(QStringLiteral("Framework probe"));
    }
    bool refuseClose() override
    {
        ++closeRequests;
        return refuse_;
    }
    int closeRequests = 0;

private:
    bool refuse_;
};

class WindowFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override { windowTestApp(); }

    static bool shownAndExposed(QWidget& window)
    {
        // The native window does not exist until the widget is first shown, so the handle is
        // tested before it is used. Exposed is stricter than visible: a minimised window can still
        // count as visible.
        return window.isVisible() && window.windowHandle() != nullptr && window.windowHandle()->isExposed();
    }

    // Positions count from the bottom, so a larger number means nearer the front. A window that is
    // not in the list gets the list's length, which is above every listed one.
    static std::size_t stackPosition(unsigned long window)
    {
        const auto stack = x11::stackingOrder();
        return std::size_t(std::find(stack.begin(), stack.end(), window) - stack.begin());
    }
};

TEST_F(WindowFrameworkTest, ShowPatternLoadsOnceFixesTheSizeAndKeepsTheScene)
{
    ProbeWindow window;
    int loads = 0;
    // Connected before the first show so that the initial load is counted as well.
    QObject::connect(&window, &QQuickWidget::statusChanged, [&](QQuickWidget::Status status) {
        if (status == QQuickWidget::Ready)
            ++loads;
    });
    QSignalSpy visible(&window, &QmlViewTypeWidget::visibleChanged);

    showQmlWindow(window, kProbe);
    ASSERT_EQ(window.status(), QQuickWidget::Ready);
    ASSERT_TRUE(eventually([&] { return shownAndExposed(window); }));
    EXPECT_EQ(window.size(), QSize(320, 200));
    // Equal minimum and maximum sizes are what make the window fixed.
    EXPECT_EQ(window.minimumSize(), QSize(320, 200));
    EXPECT_EQ(window.maximumSize(), QSize(320, 200));
    // Pins the flag set at compile time, so a change to it stops the build here.
    static_assert(int(kDialogWindowFlags) == 0x0a001000, "the dialog flag set");
    const Qt::WindowFlags shown = window.windowHandle()->flags();
    EXPECT_EQ(shown & kDialogWindowFlags, kDialogWindowFlags);
    EXPECT_FALSE(shown & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    const QImage shot = screenshot(window, QStringLiteral("framework-probe"), [](const QImage& image) {
        // The header colour marks a painted scene. It is checked again below so that a failure
        // there comes with its own message.
        return regionHasColour(image, QRect(4, 4, 300, 20), accentColour());
    });
    EXPECT_EQ(shot.size(), QSize(320, 200));
    EXPECT_GE(distinctColours(shot), 3) << "the window looks blank";
    EXPECT_TRUE(regionHasColour(shot, QRect(4, 4, 300, 20), accentColour())) << "accent header missing";
    EXPECT_TRUE(regionHasColour(shot, QRect(4, 180, 20, 16), QColor(QStringLiteral("#f4f4f2"))));

    QQuickItem* scene = window.rootObject();
    // A mark on the live scene. A reload would build a new root object, and neither the pointer
    // nor the 7 would survive.
    scene->setProperty("clicks", 7);
    window.hide();
    ASSERT_TRUE(eventually([&] { return !window.isVisible(); }));
    // A different address on purpose: a window that already has its scene must ignore it and keep
    // the first source.
    showQmlWindow(window, QUrl(QStringLiteral("qrc:/does-not-matter.qml")));
    ASSERT_TRUE(eventually([&] { return shownAndExposed(window); }));

    EXPECT_EQ(loads, 1);
    EXPECT_EQ(window.source(), kProbe);
    EXPECT_EQ(window.rootObject(), scene);
    EXPECT_EQ(window.rootObject()->property("clicks").toInt(), 7);
    // Show, hide and show again, each reported exactly once with the new state as its argument.
    ASSERT_EQ(visible.count(), 3);
    EXPECT_TRUE(visible.at(0).at(0).toBool());
    EXPECT_FALSE(visible.at(1).at(0).toBool());
    EXPECT_TRUE(visible.at(2).at(0).toBool());
}

TEST_F(WindowFrameworkTest, ExplicitLimitsReplaceTheFixedSize)
{
    ProbeWindow window;
    // The third size is left invalid; only the minimum and the maximum are given here.
    const QmlWindowSizeLimits limits{QSize(300, 180), QSize(900, 700), QSize()};
    showQmlWindow(window, kProbe, &limits);
    ASSERT_TRUE(eventually([&] { return shownAndExposed(window); }));
    EXPECT_EQ(window.minimumSize(), QSize(300, 180));
    EXPECT_EQ(window.maximumSize(), QSize(900, 700));
}

TEST_F(WindowFrameworkTest, MinimisedWindowComesBackNormalAndActive)
{
    ProbeWindow window;
    showQmlWindow(window, kProbe);
    ASSERT_TRUE(eventually([&] { return shownAndExposed(window); }));
    window.showMinimized();
    ASSERT_TRUE(eventually([&] { return window.isMinimized() && !window.windowHandle()->isExposed(); }));

    // The second window takes the focus first, so if the first one ends up active, that is due to
    // the showQmlWindow() call below.
    ProbeWindow other;
    showQmlWindow(other, kProbe);
    ASSERT_TRUE(eventually([&] { return other.isActiveWindow(); }));

    showQmlWindow(window, kProbe);
    EXPECT_TRUE(eventually([&] {
        // Qt's view is compared with the X server's, since the window manager may refuse to
        // activate a window.
        return !window.isMinimized() && window.windowHandle()->isExposed() && window.isActiveWindow() &&
               x11::activeWindow() == x11::windowId(window.windowHandle());
    }));
    EXPECT_EQ(window.windowState(), Qt::WindowNoState);
}

// Minimised by the window manager, a window is still open: what follows its
// visibility (a recording session) goes on until a real hide or close.
TEST_F(WindowFrameworkTest, AWindowMinimisedByTheWindowManagerStaysVisibleForItsFollowers)
{
    ProbeWindow window;
    showQmlWindow(window, kProbe);
    ASSERT_TRUE(eventually([&] { return shownAndExposed(window); }));
    // Attached after the first show, so the count starts at zero and any signal from minimising or
    // restoring would be seen.
    QSignalSpy visible(&window, &QmlViewTypeWidget::visibleChanged);

    x11::iconify(x11::windowId(window.windowHandle()));
    ASSERT_TRUE(eventually([&] { return window.isMinimized() && !window.windowHandle()->isExposed(); }));
    EXPECT_TRUE(window.isVisible());
    showQmlWindow(window, kProbe);
    ASSERT_TRUE(eventually([&] { return !window.isMinimized() && window.windowHandle()->isExposed(); }));
    EXPECT_EQ(visible.count(), 0);

    window.hide();
    // Not polled: the signal must have arrived by the time hide() returns. The same holds for the
    // show below.
    ASSERT_EQ(visible.count(), 1);
    EXPECT_FALSE(visible.at(0).at(0).toBool());
    showQmlWindow(window, kProbe);
    ASSERT_EQ(visible.count(), 2);
    EXPECT_TRUE(visible.at(1).at(0).toBool());
}

TEST_F(WindowFrameworkTest, WindowManagerCloseGoesThroughRefuseClose)
{
    for (const bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refusing window" : "accepting window");
        ProbeWindow window(refuse);
        showQmlWindow(window, kProbe);
        ASSERT_TRUE(eventually([&] { return shownAndExposed(window); }));
        QSignalSpy closed(&window, &QmlViewTypeWidget::windowClosed);
        QSignalSpy visible(&window, &QmlViewTypeWidget::visibleChanged);

        // From another X client, as the title bar's close button does it.
        x11::sendDeleteWindow(x11::windowId(window.windowHandle()));
        ASSERT_TRUE(eventually([&] { return window.closeRequests == 1; }));
        // The result is ignored because the two cases wait for opposite things. A refusing window
        // is given 300 ms in which it might wrongly vanish; an accepting one may take up to 20 s,
        // but the wait ends as soon as it is hidden.
        eventually([&] { return !window.isVisible(); }, std::chrono::milliseconds(refuse ? 300 : 20000));

        if (refuse) {
            EXPECT_TRUE(window.isVisible());
            EXPECT_EQ(closed.count(), 0);
            EXPECT_EQ(visible.count(), 0);
        } else {
            EXPECT_FALSE(window.isVisible());
            EXPECT_EQ(closed.count(), 1);
            ASSERT_EQ(visible.count(), 1);
            EXPECT_FALSE(visible.at(0).at(0).toBool());
        }
    }
}

TEST_F(WindowFrameworkTest, WrapperIsAChildOfItsWindowAndForwardsWhatItIsGiven)
{
    // On the heap because the test must destroy the window itself and watch the wrapper go with
    // it.
    auto* window = new ProbeWindow;
    auto* wrapper = new QmlViewTypeWrapper(window);
    // The wrapper does not listen to the window by itself here; the connection is made from
    // outside, signal to signal.
    QObject::connect(window, &QmlViewTypeWidget::visibleChanged, wrapper, &QmlViewTypeWrapper::visibleChanged);
    QSignalSpy forwarded(wrapper, &QmlViewTypeWrapper::visibleChanged);
    QSignalSpy gone(wrapper, &QObject::destroyed);

    showQmlWindow(*window, kProbe);
    ASSERT_TRUE(eventually([&] { return forwarded.count() == 1; }));
    EXPECT_TRUE(forwarded.at(0).at(0).toBool());
    EXPECT_EQ(wrapper->parent(), window);
    // Deletes the wrapper too, as its child. From here on only the spy may be used.
    delete window;
    EXPECT_EQ(gone.count(), 1);
}

TEST_F(WindowFrameworkTest, BringWindowToFrontRaisesAndRestoresTheFlags)
{
    // Covers a window that was not kept on top, one that was, and a plain one, since raising must
    // leave each as it found it.
    const Qt::WindowFlags flagSets[] = {
        kDialogWindowFlags,
        kDialogWindowFlags | Qt::WindowStaysOnTopHint,
        Qt::Window,
    };
    for (const Qt::WindowFlags flags : flagSets) {
        SCOPED_TRACE(QString::number(int(flags), 16).toStdString());
        ProbeWindow back;
        ProbeWindow front;
        // Set before the first show, because changing the flags of a visible widget hides it.
        back.setWindowFlags(flags);
        showQmlWindow(back, kProbe);
        ASSERT_TRUE(eventually([&] { return shownAndExposed(back); }));
        showQmlWindow(front, kProbe);
        ASSERT_TRUE(eventually([&] { return shownAndExposed(front) && front.isActiveWindow(); }));
        const unsigned long backId = x11::windowId(back.windowHandle());
        const unsigned long frontId = x11::windowId(front.windowHandle());
        const Qt::WindowFlags before = back.windowHandle()->flags();

        bringWindowToFront(back.windowHandle());

        EXPECT_EQ(back.windowHandle()->flags(), before);
        EXPECT_TRUE(back.isVisible());
        EXPECT_TRUE(eventually([&] { return stackPosition(backId) > stackPosition(frontId); }));
        // Compares for equality, so both a leftover above state and a lost one fail. The window
        // manager updates the state later, hence the wait.
        EXPECT_TRUE(eventually([&] {
            return x11::netWmState(backId).contains(QStringLiteral("_NET_WM_STATE_ABOVE")) ==
                   bool(flags & Qt::WindowStaysOnTopHint);
        }));
    }
}

TEST_F(WindowFrameworkTest, StaysOnTopSetsTheAboveStateAndKeepsTheWindowOverOthers)
{
    ProbeWindow kept;
    ProbeWindow other;
    showQmlWindow(kept, kProbe);
    ASSERT_TRUE(eventually([&] { return shownAndExposed(kept); }));
    showQmlWindow(other, kProbe);
    ASSERT_TRUE(eventually([&] { return shownAndExposed(other) && other.isActiveWindow(); }));
    const unsigned long keptId = x11::windowId(kept.windowHandle());
    const unsigned long otherId = x11::windowId(other.windowHandle());
    // The starting order has to be established first, or the rise checked below could have been
    // there all along.
    ASSERT_TRUE(eventually([&] { return stackPosition(otherId) > stackPosition(keptId); }));

    setWindowStaysOnTop(kept.windowHandle(), true);
    EXPECT_TRUE(kept.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(eventually(
        [&] { return x11::netWmState(keptId).contains(QStringLiteral("_NET_WM_STATE_ABOVE")); }));
    EXPECT_TRUE(eventually([&] { return stackPosition(keptId) > stackPosition(otherId); }));

    // Activating the other window does not lift it over a window kept on top.
    showQmlWindow(other, kProbe);
    ASSERT_TRUE(eventually([&] { return other.isActiveWindow(); }));
    // Checked once, after the other window has become active, since activation is what might have
    // lifted it.
    EXPECT_GT(stackPosition(keptId), stackPosition(otherId));

    setWindowStaysOnTop(kept.windowHandle(), false);
    EXPECT_FALSE(kept.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(eventually(
        [&] { return !x11::netWmState(keptId).contains(QStringLiteral("_NET_WM_STATE_ABOVE")); }));
    EXPECT_TRUE(kept.isVisible());
}

TEST_F(WindowFrameworkTest, ResourcePathIsTheCanonicalResourcesFolderWithoutTrailingSlash)
{
    const QUrl url = resourcePathUrl();
    ASSERT_TRUE(url.isLocalFile());
    const QString path = url.toLocalFile();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Resources"))) << path.toStdString();
    // canonicalPath() resolves links and gives an empty string for a missing folder, so a match
    // also means that the folder exists.
    EXPECT_EQ(path, QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/Resources")).canonicalPath());
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/README.txt")));
}

} // namespace
