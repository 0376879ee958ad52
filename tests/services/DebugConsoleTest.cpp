/*
 * Drives a real DebugConsole through its C++ calls and checks what comes out: text and counts read
 * from its QML root object, window state, signals and a screenshot. Appended lines reach the view
 * only as the event loop runs, so counts are read through a helper that first waits for the
 * pending list to empty. Developer mode lives in the shared Preferences object and decides whether
 * output opens the window, so the fixture switches it off before and after each test.
 */
#include "services/Preferences.h"
#include "services/DebugConsole.h"
#include "tests/shell/support/WindowTest.h"

#include <QApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

using namespace shelltest;

namespace {

class DebugConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windowTestApp();
        Preferences::instance().setDeveloperMode(false);
    }
    void TearDown() override
    {
        // Runs even when a fatal assertion left the test early, so developer mode does not leak
        // into the next one.
        Preferences::instance().setDeveloperMode(false);
    }

    // Lines are taken into the view once per turn of the event loop.
    static int lineCount(DebugConsole& console)
    {
        eventually([&] { return console.rootObject()->property("pending").toList().isEmpty(); });
        return console.rootObject()->property("lineCount").toInt();
    }
    static QString lineAt(DebugConsole& console, int index)
    {
        QVariant text;
        // A QML function with untyped parameters takes and returns QVariant, so the index must be
        // passed as one too. If the call fails, text stays invalid and reads as an empty string.
        QMetaObject::invokeMethod(console.rootObject(), "lineAt", Q_RETURN_ARG(QVariant, text), Q_ARG(QVariant, index));
        return text.toString();
    }
    static bool exposed(QWidget& window)
    {
        // windowHandle() is null until the native window exists, hence the check before
        // isExposed(). Exposure is stricter than isVisible(), which is true as soon as Qt has been
        // asked to show the widget.
        return window.isVisible() && window.windowHandle() != nullptr && window.windowHandle()->isExposed();
    }
};

TEST_F(DebugConsoleTest, IsTheConsoleDocumentWithItsTitleAndSize)
{
    DebugConsole console;
    ASSERT_EQ(console.status(), QQuickWidget::Ready);
    EXPECT_EQ(console.source(), QUrl(QStringLiteral("qrc:/DebugConsole.qml")));
    EXPECT_EQ(console.windowTitle(), QStringLiteral("Debug Console"));
    EXPECT_EQ(console.size(), QSize(500, 300));
    EXPECT_EQ(console.minimumSize(), QSize(500, 300));
    EXPECT_EQ(console.resizeMode(), QQuickWidget::SizeRootObjectToView);
    EXPECT_FALSE(console.isVisible());
}

TEST_F(DebugConsoleTest, OutputWithoutDeveloperModeIsKeptButTheWindowStaysClosed)
{
    DebugConsole console;
    console.appendLine("first");
    // An empty line still takes a place: the count below is 3 and "third" sits at index 2.
    console.appendLine(QByteArray());
    console.appendLine("third");
    QCoreApplication::processEvents();

    EXPECT_FALSE(console.isVisible());
    ASSERT_EQ(lineCount(console), 3);
    EXPECT_EQ(lineAt(console, 0), QStringLiteral("first"));
    EXPECT_EQ(lineAt(console, 1), QString());
    EXPECT_EQ(lineAt(console, 2), QStringLiteral("third"));
}

TEST_F(DebugConsoleTest, DeveloperModeShowsItWithoutTakingTheFocusAndOffHidesIt)
{
    QWidget probe;
    probe.setWindowTitle(QStringLiteral("Connector's application"));
    probe.resize(300, 200);
    probe.show();
    probe.activateWindow();
    ASSERT_TRUE(eventually([&] { return probe.isActiveWindow(); }));
    const unsigned long probeId = x11::windowId(probe.windowHandle());
    // Qt and the X server may learn of the activation at different moments, so both must agree
    // before the console appears; otherwise the later focus checks would prove nothing.
    ASSERT_TRUE(eventually([&] { return x11::activeWindow() == probeId; }));

    DebugConsole console;
    // Attached before the mode changes, so that it records both the showing and the hiding.
    QSignalSpy visible(&console, &QmlViewTypeWidget::visibleChanged);
    Preferences::instance().setDeveloperMode(true);
    console.appendLine("print(\"hello\") -> hello");
    ASSERT_TRUE(eventually([&] { return exposed(console); }));

    const QImage shot = screenshot(console, QStringLiteral("debug-console"), [](const QImage& image) {
        return regionHasColour(image, QRect(1, 1, 490, 5), accentColour()) && distinctColours(image) >= 4;
    });
    EXPECT_EQ(shot.size(), QSize(500, 300));
    EXPECT_GE(distinctColours(shot), 4) << "the console looks blank";
    // The accent header along the top, left of its title and above it.
    EXPECT_TRUE(regionHasColour(shot, QRect(1, 1, 490, 5), accentColour())) << "accent header missing";
    EXPECT_TRUE(regionHasColour(shot, QRect(1, 1, 8, 28), accentColour())) << "accent header missing";
    const QColor background(QStringLiteral("#1e1f22"));
    // A strip at the lower left, rows 280 to 295 of 300, well below the single line of text, where
    // plain background must show.
    EXPECT_TRUE(regionHasColour(shot, QRect(0, 280, 4, 16), background));
    // The line itself, under the header.
    EXPECT_FALSE(regionHasColour(shot, QRect(8, 38, 150, 16), background, 40)) << "the line is not drawn";

    // The console is mapped and painted; the application keeps the focus.
    EXPECT_TRUE(probe.isActiveWindow());
    EXPECT_FALSE(console.isActiveWindow());
    EXPECT_EQ(x11::activeWindow(), probeId);

    // Hiding is immediate: the next check runs without any turn of the event loop.
    Preferences::instance().setDeveloperMode(false);
    EXPECT_FALSE(console.isVisible());
    // Fatal on a mismatch, because at(1) below needs a second entry.
    ASSERT_EQ(visible.count(), 2);
    EXPECT_TRUE(visible.at(0).at(0).toBool());
    EXPECT_FALSE(visible.at(1).at(0).toBool());

    console.appendLine("while off");
    QCoreApplication::processEvents();
    EXPECT_FALSE(console.isVisible());
    // Output that arrives while the mode is off is still stored, next to the "hello" line.
    EXPECT_EQ(lineCount(console), 2);
}

TEST_F(DebugConsoleTest, ClosedByTheUserItOpensAgainOnTheNextOutput)
{
    Preferences::instance().setDeveloperMode(true);
    DebugConsole console;
    QSignalSpy closed(&console, &QmlViewTypeWidget::windowClosed);
    console.appendLine("one");
    ASSERT_TRUE(eventually([&] { return exposed(console); }));

    // The close request goes through the X server rather than a direct close(), so the console
    // handles it as a window event.
    x11::sendDeleteWindow(x11::windowId(console.windowHandle()));
    ASSERT_TRUE(eventually([&] { return !console.isVisible(); }));
    EXPECT_EQ(closed.count(), 1);

    console.appendLine("two");
    EXPECT_TRUE(eventually([&] { return exposed(console); }));
    // Closing discards nothing: "one" is still there beside "two".
    EXPECT_EQ(lineCount(console), 2);
}

TEST_F(DebugConsoleTest, BadUtf8BecomesReplacementCharacters)
{
    DebugConsole console;
    // The bytes ff and fe can never occur in UTF-8 and give one replacement character each, c3 a9
    // is a valid pair, and 80 is a continuation byte with nothing to continue.
    console.appendLine(QByteArray("ok \xff\xfe end \xc3\xa9 \x80!"));
    // The explicit length, 3 + 1 + 6 = 10, carries the text past the NUL; without it the array
    // would end at "nul".
    console.appendLine(QByteArray("nul\0inside", 10));
    EXPECT_EQ(lineAt(console, 0), QStringLiteral("ok \uFFFD\uFFFD end \u00E9 \uFFFD!"));
    EXPECT_EQ(lineAt(console, 1), QString::fromUtf8("nul\0inside", 10));
}

TEST_F(DebugConsoleTest, KeepsTheNewestTenThousandLines)
{
    DebugConsole console;
    // Half of it in bursts the event loop takes in one by one, half at once.
    int serial = 0;
    for (int burst = 0; burst < 10; ++burst) {
        for (int i = 0; i < 1000; ++i)
            console.appendLine("line " + QByteArray::number(serial++));
        // The count climbs by 1000 a burst and reaches exactly 10000 after the tenth, so nothing
        // has been dropped yet.
        EXPECT_EQ(lineCount(console), std::min(serial, 10000));
    }
    // Serials 10000 to 19999 pile up with no event loop turn between them and push out all the
    // earlier lines.
    for (int i = 0; i < 10000; ++i)
        console.appendLine("line " + QByteArray::number(serial++));
    ASSERT_EQ(lineCount(console), 10000);
    EXPECT_EQ(lineAt(console, 0), QStringLiteral("line 10000"));
    EXPECT_EQ(lineAt(console, 9999), QStringLiteral("line 19999"));

    console.appendLine("one more");
    ASSERT_EQ(lineCount(console), 10000);
    EXPECT_EQ(lineAt(console, 0), QStringLiteral("line 10001"));
    EXPECT_EQ(lineAt(console, 9999), QStringLiteral("one more"));
}

} // namespace
