#pragma once

#include <QColor>
#include <QPoint>
#include <QString>

class QImage;
class QQuickItem;
class QQuickWidget;

namespace shelltest {

// The visual item named `objectName` under the window's root item (delegates
// of views and repeaters included), or null.
QQuickItem* findItem(QQuickWidget& window, const QString& objectName);

// A left click at the item's centre, delivered to the window as the user's
// would be. False when the item is missing or not visible.
bool clickItem(QQuickWidget& window, const QString& objectName);
bool clickItem(QQuickWidget& window, QQuickItem* item);

// Where the item's centre is in the window.
QPoint centreOf(QQuickItem* item);

// The item's "text" property; a text naming the item when it is missing.
QString itemText(QQuickWidget& window, const QString& objectName);

// Whether a pixel of the visible item's area in `image` (a grab of the whole
// window) is within `tolerance` of `colour`.
bool itemShowsColour(QQuickWidget& window, const QImage& image, const QString& objectName, QColor colour,
                     int tolerance = 40);

} // namespace shelltest
