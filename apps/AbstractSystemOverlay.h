#pragma once

#include "apps/ZoomFactorAnimator.h"
#include "bridge/agents/ISystemOverlay.h"

#include <QColor>
#include <QObject>

// The overlay's state, independent of how it is drawn: pointer position and
// visibility, zoom centre and the shown zoom factor, which follows the
// animator. Windows exist only while the pointer is visible or the shown
// factor is not 1.0; the subclass makes and destroys them on request.
class AbstractSystemOverlay : public QObject, public ISystemOverlay {
    Q_OBJECT

public:
    explicit AbstractSystemOverlay(QObject* parent = nullptr);

    void setPointerVisible(bool visible, bool tailVisible) override;
    void setPosition(float x, float y) override;
    void setZoomCenter(float x, float y) override;
    bool setZoomFactor(float factor, bool force) override;
    void setPointerColor(const QColor& color) override;

    float x() const override { return x_; }
    float y() const override { return y_; }
    bool pointerVisible() const override { return pointerVisible_; }
    bool tailVisible() const override { return tailVisible_; }
    float zoomCenterX() const override { return zoomCenterX_; }
    float zoomCenterY() const override { return zoomCenterY_; }
    float zoomFactor() const override { return zoomFactor_; }
    bool isZoomAnimating() const override { return animator_.isAnimating(); }

    const ZoomFactorAnimator& animator() const { return animator_; }

Q_SIGNALS:
    // Once per zoom that leaves 1.0, around the first zoomed step. Whatever
    // moves out of the way on willBeginZoom() stays out until didBeginZoom(),
    // which waits until the zoom's screen picture is taken.
    void willBeginZoom();
    void didBeginZoom();

protected:
    // Whether the picture a zoom begins with is still to be read (a
    // compositing manager's frame is being waited for).
    virtual bool isTakingPicture() const { return false; }
    // The subclass calls this once the picture is taken, or no longer
    // wanted: an owed didBeginZoom() goes out now.
    void pictureTaken();

    virtual void showWindows() = 0;
    virtual void hideWindows() = 0;
    virtual void applyPointerVisibility(bool visible, bool tailVisible) = 0;
    virtual void applyPosition(float x, float y) = 0;
    virtual void applyZoom(float centerX, float centerY, float factor) = 0;
    virtual void applyPointerColor(const QColor& color) = 0;

private:
    void zoomStep();

    float x_ = 0.5f;
    float y_ = 0.5f;
    bool pointerVisible_ = false;
    bool tailVisible_ = false;
    float zoomCenterX_ = 0.5f;
    float zoomCenterY_ = 0.5f;
    float zoomFactor_ = 1.0f;
    bool didBeginOwed_ = false;
    ZoomFactorAnimator animator_;
};
