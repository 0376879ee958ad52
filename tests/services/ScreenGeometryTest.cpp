#include "services/ScreenChangeMonitor.h"

#include <gtest/gtest.h>

namespace {

TEST(ScreenGeometryTest, FirstScreenHoldingThePointElseTheFirstScreen)
{
    const QRect left(0, 0, 1920, 1080);
    const QRect right(2000, 0, 1280, 1024);
    const QRect overlapping(1800, 0, 400, 300);
    const struct {
        QList<QRect> screens;
        QPoint point;
        QRect expected;
    } rows[] = {
        {{left, right}, QPoint(100, 100), left},
        {{left, right}, QPoint(2500, 100), right},
        {{left, right}, QPoint(1950, 100), left},   // in the gap between them
        {{right, left}, QPoint(1950, 100), right},  // the first in the list, not the leftmost
        {{left, right}, QPoint(1919, 1079), left},  // last pixel
        {{left, right}, QPoint(1920, 1079), left},  // one past it: none holds it
        {{overlapping, left}, QPoint(1850, 10), overlapping},
        {{left, overlapping}, QPoint(1850, 10), left},
        {{left}, QPoint(-5, -5), left},
        {{}, QPoint(0, 0), QRect()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(screenGeometryAtPoint(row.screens, row.point), row.expected) << row.point.x() << "," << row.point.y();
}

} // namespace
