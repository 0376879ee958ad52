/*
 * Drives real screen changes through Qt's platform interface and checks that ScreenChangeMonitor
 * reports each one and that the geometry lookups follow the current list of screens. Fake platform
 * screens are announced and withdrawn as a windowing system would do it, while the callback
 * records how many screens exist at that moment. The expected values rest on a start with one 1280
 * by 1024 screen, which is asserted first.
 */
#include "services/ScreenChangeMonitor.h"
#include "tests/shell/support/WindowTest.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace shelltest;

namespace {

// A screen the windowing system announces, as a monitor plugged in would.
class AddedScreen : public QPlatformScreen {
public:
    explicit AddedScreen(QRect geometry)
        : geometry_(geometry)
    {
    }
    QRect geometry() const override { return geometry_; }
    int depth() const override { return 24; }
    QImage::Format format() const override { return QImage::Format_RGB32; }

private:
    QRect geometry_;
};

TEST(ScreensTest, EmptyCallbackIsRefused)
{
    windowTestApp();
    EXPECT_THROW(ScreenChangeMonitor(std::function<void()>()), std::invalid_argument);
}

TEST(ScreensTest, CallbackRunsOnEveryScreenAddedOrRemovedAndGeometryFollowsTheScreens)
{
    windowTestApp();
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    const QRect xvfb = QGuiApplication::screens().first()->geometry();
    ASSERT_EQ(xvfb, QRect(0, 0, 1280, 1024));

    std::vector<int> counts;
    ScreenChangeMonitor monitor([&] { counts.push_back(QGuiApplication::screens().size()); });

    // Not deleted here: Qt takes the platform screens over and deletes them in
    // handleScreenRemoved().
    auto* right = new AddedScreen(QRect(2000, 0, 800, 600));
    auto* below = new AddedScreen(QRect(0, 1100, 1024, 768));
    QWindowSystemInterface::handleScreenAdded(right);
    QWindowSystemInterface::handleScreenAdded(below);

    const struct {
        QPoint point;
        QRect expected;
    } rows[] = {
        {QPoint(10, 10), xvfb},
        {QPoint(2100, 100), QRect(2000, 0, 800, 600)},
        {QPoint(1600, 100), xvfb},  // between two screens: the first one
        {QPoint(500, 1500), QRect(0, 1100, 1024, 768)},
        {QPoint(-50, -50), xvfb},
    };
    for (const auto& row : rows)
        EXPECT_EQ(screenGeometryAtPoint(row.point), row.expected) << row.point.x() << "," << row.point.y();
    EXPECT_EQ(screenGeometryAtCursor(), xvfb); // the X pointer is on the Xvfb screen

    QWindowSystemInterface::handleScreenRemoved(right);
    QWindowSystemInterface::handleScreenRemoved(below);
    // The callback sees the list after each change: 2 and 3 as the screens arrive, then 2 and 1 as
    // they go.
    EXPECT_EQ(counts, (std::vector<int>{2, 3, 2, 1}));
    // This point lay on the removed screen, so it now falls back to the first one.
    EXPECT_EQ(screenGeometryAtPoint(QPoint(2100, 100)), xvfb);
}

} // namespace
