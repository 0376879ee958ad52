#include "apps/ScreenList.h"

#include "services/ScreenChangeMonitor.h"

#include <QGuiApplication>
#include <QScreen>

GuiScreenList::GuiScreenList(QObject* parent)
    : ScreenList(parent)
{
    for (QScreen* screen : QGuiApplication::screens())
        follow(screen);
    // Screens coming and going; a new one is followed for its geometry too.
    new ScreenChangeMonitor(
        [this] {
            for (QScreen* screen : QGuiApplication::screens())
                follow(screen);
            Q_EMIT changed();
        },
        this);
}

QList<QScreen*> GuiScreenList::screens() const
{
    return QGuiApplication::screens();
}

void GuiScreenList::follow(QScreen* screen)
{
    // Member-to-signal, so that UniqueConnection holds when a screen is seen again.
    connect(screen, &QScreen::geometryChanged, this, &ScreenList::changed, Qt::UniqueConnection);
}
