/*
 * Reports screen rectangles straight from QGuiApplication on each call and caches none. The only
 * lasting state is the set of signal connections, which funnel every screen event into changed().
 */
#include "apps/ScreenAreas.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

int ScreenAreas::parkingX() const
{
    // QRect::right() is the last column inside, so a single 1920 px screen at the origin gives
    // 1919 and parks at 1929.
    const qint64 right = virtualGeometry().right();
    return static_cast<int>(std::min<qint64>(right + 10, 32767));
}

GuiScreenAreas::GuiScreenAreas(QObject* parent)
    : ScreenAreas(parent)
{
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        // Followed before changed() goes out, so later geometry changes of the new screen are
        // reported too.
        follow(screen);
        Q_EMIT changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ScreenAreas::changed);
}

QList<QRect> GuiScreenAreas::availableGeometries() const
{
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

QRect GuiScreenAreas::virtualGeometry() const
{
    // Uniting with a null rectangle returns the other one, so the empty start does not pull the
    // origin into the result.
    QRect all;
    for (QScreen* screen : QGuiApplication::screens())
        all = all.united(screen->geometry());
    return all;
}

void GuiScreenAreas::follow(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &ScreenAreas::changed, Qt::UniqueConnection);
    connect(screen, &QScreen::availableGeometryChanged, this, &ScreenAreas::changed, Qt::UniqueConnection);
}
