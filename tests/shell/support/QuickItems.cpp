/*
 * Finds items by object name in the visual tree of a QQuickWidget, and clicks them, reads their
 * text or looks for a colour in their area. Each lookup by name is the same depth-first search
 * from the root item, so the first match wins where a name repeats. Item geometry is converted to
 * scene coordinates, which then serve as widget positions for clicks and as pixel positions in a
 * grabbed image.
 */
#include "tests/shell/support/QuickItems.h"

#include "tests/shell/support/WindowTest.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>

namespace shelltest {

namespace {

QQuickItem* search(QQuickItem* item, const QString& objectName)
{
    // Also covers a window whose root item has not loaded.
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
    // An unscaled item of 100 by 40 at (20, 10) gives (70, 30).
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

bool clickItem(QQuickWidget& window, QQuickItem* item)
{
    // isVisible() is also false when a parent is hidden.
    if (item == nullptr || !item->isVisible())
        return false;
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(item));
    return true;
}

bool clickItem(QQuickWidget& window, const QString& objectName)
{
    return clickItem(window, findItem(window, objectName));
}

QString itemText(QQuickWidget& window, const QString& objectName)
{
    QQuickItem* item = findItem(window, objectName);
    // An item without a "text" property gives an empty string, unlike a missing one.
    return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(objectName);
}

bool itemShowsColour(QQuickWidget& window, const QImage& image, const QString& objectName, QColor colour,
                     int tolerance)
{
    QQuickItem* item = findItem(window, objectName);
    if (item == nullptr || !item->isVisible())
        return false;
    // Clipped to the image: an item 60 wide at x 80 in an image 100 wide is scanned from 80 to 99.
    // If nothing overlaps, the loops do not run and the answer is false. Scene units are taken as
    // image pixels, so the grab must be unscaled.
    const QRect area = item->mapRectToScene(item->boundingRect()).toAlignedRect() & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (colourNear(image.pixelColor(x, y), colour, tolerance))
                return true;
        }
    }
    return false;
}

} // namespace shelltest
