/*
 * Checks the sync warning window once it is exposed on screen: its QML source, flags, size and
 * picture, and what its two buttons do. A click on either button has to hide the window. The guide
 * button also calls the function given to the constructor, while the support button brings up a
 * box with the help address. Showing and closing go through the event loop, so the tests wait for
 * those states.
 */
#include "shell/LinkOpener.h"
#include "shell/NewSyncWarningWindow.h"
#include "tests/shell/support/QuickItems.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/UrlRecorder.h"

#include <QMessageBox>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QWindow>

#include <gtest/gtest.h>

using namespace shelltest;

namespace {

class NewSyncWarningWindowTest : public ::testing::Test {
protected:
    void SetUp() override { windowTestApp(); }

    // Visible is not enough for a screenshot or a click: the window system must have exposed the
    // window too. The order of the test matters, because windowHandle() can be null before the
    // window has been shown.
    static void showAndWait(NewSyncWarningWindow& window)
    {
        window.show();
        ASSERT_TRUE(eventually([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    }
};

TEST_F(NewSyncWarningWindowTest, LoadsAtOnceAsADialogSizedByItsQml)
{
    NewSyncWarningWindow window(nullptr);
    // Ready straight after construction, before any show.
    ASSERT_EQ(window.status(), QQuickWidget::Ready);
    EXPECT_EQ(window.source(), QUrl(QStringLiteral("qrc:/NewSyncWarningWindow.qml")));
    // Masking and comparing with the whole set requires every one of the dialog flags, not just
    // one of them.
    EXPECT_EQ(window.windowFlags() & kDialogWindowFlags, kDialogWindowFlags);
    EXPECT_TRUE(window.windowTitle().isEmpty());
    EXPECT_FALSE(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // In this mode the window follows the size of the QML root item, so the 420 by 300 checked
    // below comes from the QML.
    EXPECT_EQ(window.resizeMode(), QQuickWidget::SizeViewToRootObject);
    EXPECT_EQ(window.rootContext()->contextProperty("resourcePath").toUrl(), resourcePathUrl());
    EXPECT_TRUE(resourcePathUrl().toString().endsWith(QLatin1String("/Resources")));
    showAndWait(window);
    EXPECT_EQ(window.size(), QSize(420, 300));

    const QImage shot = screenshot(window, QStringLiteral("new-sync-warning"), [](const QImage& image) {
        return distinctColours(image) >= 5;
    });
    EXPECT_EQ(shot.size(), QSize(420, 300));
    // The gesture picture sits on an accent disc at the top left.
    EXPECT_TRUE(regionHasColour(shot, QRect(30, 65, 6, 6), accentColour())) << "no picture";
    EXPECT_GE(distinctColours(shot), 5);
}

TEST_F(NewSyncWarningWindowTest, EachButtonClosesTheWindowAndOpensWhatItSays)
{
    const QUrl help = NewSyncWarningWindow::syncHelpUrl();
    EXPECT_EQ(help.scheme(), QStringLiteral("https"));
    EXPECT_TRUE(help.host().endsWith(QLatin1String(".invalid")));
    EXPECT_EQ(help.path(), QStringLiteral("/r/Sync/"));
    EXPECT_EQ(help.query(), QStringLiteral("utm_source=help-and-support&utm_medium=sync-gesture&utm_campaign=vezurezora"));

    const struct {
        const char* button;
        int guides;
        // The help page's site is a placeholder in this build: its address
        // shows in a box instead of going to a browser.
        bool helpBox;
    } rows[] = {
        {"guideButton", 1, false},
        {"supportButton", 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        vavtest::UrlRecorder browser;
        int guides = 0;
        NewSyncWarningWindow window([&] { ++guides; });
        // Connected before the click, so that the single close signal is counted.
        QSignalSpy closed(&window, &QmlViewTypeWidget::windowClosed);
        showAndWait(window);

        ASSERT_TRUE(clickItem(window, row.button));
        EXPECT_TRUE(eventually([&] { return !window.isVisible(); }));
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(guides, row.guides);
        // Neither button may reach the browser, the support button included.
        EXPECT_TRUE(browser.urls.isEmpty()) << browser.texts().join(' ').toStdString();
        if (!row.helpBox) {
            // Null means that no link box is open.
            EXPECT_EQ(openLinkBox(), nullptr);
            continue;
        }
        ASSERT_TRUE(eventually([] {
            return openLinkBox() != nullptr && openLinkBox()->isVisible() && openLinkBox()->windowHandle() != nullptr &&
                   openLinkBox()->windowHandle()->isExposed();
        }));
        EXPECT_TRUE(openLinkBox()->text().contains(help.toString())) << openLinkBox()->text().toStdString();
        screenshot(*openLinkBox(), QStringLiteral("sync-help-link-box"),
                   [](const QImage& image) { return distinctColours(image) >= 4; });
        // The box is separate from the window and outlives its closing. It is closed and waited
        // for here so that it cannot show up in a later check for an open box.
        openLinkBox()->close();
        EXPECT_TRUE(eventually([] { return openLinkBox() == nullptr; }));
    }
}

TEST_F(NewSyncWarningWindowTest, TheGuideButtonWithoutAnOpenerStillCloses)
{
    // Without a function to call, the click must still close the window, so closing cannot depend
    // on the opener being there.
    NewSyncWarningWindow window(nullptr);
    showAndWait(window);
    ASSERT_TRUE(clickItem(window, "guideButton"));
    EXPECT_TRUE(eventually([&] { return !window.isVisible(); }));
}

} // namespace
