#pragma once

#include <QImage>
#include <QRect>
#include <QtGlobal>

class QColor;

// One overlay window, covering one screen, as SystemOverlay drives it; the
// seam lets the overlay's logic run against recording windows in tests.
class IOverlayWindow {
public:
    virtual ~IOverlayWindow() = default;

    virtual void applyPointerVisibility(bool visible, bool tailVisible) = 0;
    virtual void applyPosition(float x, float y) = 0;
    // Leaving 1.0 drops the trail and asks for a picture of the screen
    // (needsScreenPicture); returning to 1.0 drops the picture.
    virtual void applyZoom(float centerX, float centerY, float factor) = 0;
    virtual void applyPointerColor(const QColor& color) = 0;

    // Zoomed, without a picture of its screen yet.
    virtual bool needsScreenPicture() const = 0;
    // The picture of grabArea().
    virtual void setScreenPicture(const QImage& picture) = 0;
    // What the window covers, in the coordinates of its X screen's root.
    virtual QRect grabArea() const = 0;
    virtual quintptr nativeId() = 0;

    // Maps and raises the window / unmaps it.
    virtual void showWindow() = 0;
    virtual void hideWindow() = 0;
};
