#include "tests/shell/support/QuickItems.h"

#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>

namespace shelltest {

namespace {

QQuickItem* search(QQuickItem* item, const QString& objectName)
{
    if (item == nullptr)
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = search(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace

QQuickItem* findItem(QQuickWidget& window, const QString& objectName)
{
    return search(window.rootObject(), objectName);
}

QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

bool clickItem(QQuickWidget& window, QQuickItem* item)
{
    if (item == nullptr || !item->isVisible())
        return false;
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(item));
    return true;
}

bool clickItem(QQuickWidget& window, const QString& objectName)
{
    return clickItem(window, findItem(window, objectName));
}

} // namespace shelltest
