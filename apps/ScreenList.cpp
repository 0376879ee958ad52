#include "apps/ScreenList.h"

#include <QGuiApplication>
#include <QScreen>

GuiScreenList::GuiScreenList(QObject* parent)
    : ScreenList(parent)
{
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        follow(screen);
        Q_EMIT changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { Q_EMIT changed(); });
}

QList<QScreen*> GuiScreenList::screens() const
{
    return QGuiApplication::screens();
}

void GuiScreenList::follow(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { Q_EMIT changed(); });
}
