#pragma once

class QColor;

// The full-screen presentation overlay: a pointer dot with its trail, and a
// zoom of the desktop about a centre. Positions and the zoom centre are
// fractions of the screen (0..1). Implemented by the built-in apps' overlay;
// the agent chooser resets it on every change of agent. Main thread only.
class ISystemOverlay {
public:
    virtual ~ISystemOverlay() = default;

    virtual void setPointerVisible(bool visible, bool tailVisible) = 0;
    // Each coordinate is clamped to 0..1.
    virtual void setPosition(float x, float y) = 0;
    // Each coordinate is clamped to 0..1; the zoom is drawn again about it.
    virtual void setZoomCenter(float x, float y) = 0;
    // Animates to `factor`, clamped to 0.1..10. Without `force` a call made
    // while a zoom animation runs is refused: false, and nothing changes.
    // With it the running animation stops and a new one starts from the
    // factor shown now.
    virtual bool setZoomFactor(float factor, bool force) = 0;
    virtual void setPointerColor(const QColor& color) = 0;

    virtual float x() const = 0;
    virtual float y() const = 0;
    virtual bool pointerVisible() const = 0;
    virtual bool tailVisible() const = 0;
    virtual float zoomCenterX() const = 0;
    virtual float zoomCenterY() const = 0;
    // The factor shown now; follows the animation.
    virtual float zoomFactor() const = 0;
    virtual bool isZoomAnimating() const = 0;
};
