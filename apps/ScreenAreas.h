#pragma once

#include <QList>
#include <QObject>
#include <QRect>

class QScreen;

// The screens' work areas and the virtual desktop around them, with word of
// any change. Windows that sit in a screen corner or park off screen read
// them here, so tests can give them screens of their own.
class ScreenAreas : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // One per screen, in QGuiApplication::screens() order.
    virtual QList<QRect> availableGeometries() const = 0;
    // The bounding box of every screen.
    virtual QRect virtualGeometry() const = 0;

    // Where a window parks out of sight: ten columns right of the virtual
    // desktop. X window coordinates are 16-bit, so the value never passes
    // 32767 (a larger one would wrap round onto the screen).
    int parkingX() const;

Q_SIGNALS:
    // A screen came or went, or a geometry or work area changed.
    void changed();
};

// The application's screens: screenAdded, screenRemoved and every screen's
// geometryChanged and availableGeometryChanged.
class GuiScreenAreas : public ScreenAreas {
    Q_OBJECT

public:
    explicit GuiScreenAreas(QObject* parent = nullptr);
    QList<QRect> availableGeometries() const override;
    QRect virtualGeometry() const override;

private:
    void follow(QScreen* screen);
};
