/*
 * Turns the application's screen-added and screen-removed signals into one callback, and finds the
 * screen rectangle for a point or the cursor. The lookups chain from cursor to point to a plain
 * list of rectangles, so the choice itself needs no real screens.
 */
#include "services/ScreenChangeMonitor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <stdexcept>
#include <utility>

ScreenChangeMonitor::ScreenChangeMonitor(std::function<void()> callback, QObject* parent)
    : QObject(parent)
    , callback_(std::move(callback))
{
    if (!callback_)
        throw std::invalid_argument("ScreenChangeMonitor needs a callback");
    // Both signals carry a QScreen pointer, which the shared slot ignores: the callback learns
    // only that the set changed.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &ScreenChangeMonitor::onScreenConfigChanged);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ScreenChangeMonitor::onScreenConfigChanged);
}

void ScreenChangeMonitor::onScreenConfigChanged(QScreen*)
{
    callback_();
}

QRect screenGeometryAtPoint(const QList<QRect>& screens, const QPoint& point)
{
    for (const QRect& geometry : screens) {
        // Edges count as inside: a screen 1920 wide at x = 0 holds x = 0 to 1919, and 1920 falls
        // to a neighbour starting there.
        if (geometry.contains(point))
            return geometry;
    }
    return screens.isEmpty() ? QRect() : screens.first();
}

QRect screenGeometryAtPoint(const QPoint& point)
{
    QList<QRect> geometries;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens)
        geometries.append(screen->geometry());
    return screenGeometryAtPoint(geometries, point);
}

QRect screenGeometryAtCursor()
{
    return screenGeometryAtPoint(QCursor::pos());
}
