#pragma once

#include <QPoint>
#include <QString>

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

} // namespace shelltest
