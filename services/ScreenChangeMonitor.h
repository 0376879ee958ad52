#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>

class QScreen;

// Calls its callback whenever a screen is added or removed. Main thread only.
class ScreenChangeMonitor : public QObject {
    Q_OBJECT

public:
    // Throws std::invalid_argument for an empty callback.
    explicit ScreenChangeMonitor(std::function<void()> callback, QObject* parent = nullptr);

private Q_SLOTS:
    void onScreenConfigChanged(QScreen* screen);

private:
    std::function<void()> callback_;
};

// The first of `screens` that contains `point`; the first of them when none
// does; an empty rectangle when there are none.
QRect screenGeometryAtPoint(const QList<QRect>& screens, const QPoint& point);
// The same over the application's screens, in QGuiApplication::screens() order.
QRect screenGeometryAtPoint(const QPoint& point);
QRect screenGeometryAtCursor();
