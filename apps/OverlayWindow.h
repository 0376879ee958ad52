#pragma once

#include "apps/IOverlayWindow.h"
#include "apps/PointerTrail.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

class CircleWidget;
class ICompositorProbe;
class QScreen;

// The overlay window of one screen: over a picture of the screen when zoomed,
// the trail and the pointer dot. Override-redirect (a tool tip), on top,
// transparent for input and never focused, so clicks and keys reach the
// windows below. Without a compositing manager the transparent parts would
// show black, so the unzoomed window is shaped to its dot and trail; zoomed,
// it is opaque anyway.
class OverlayWindow : public QWidget, public IOverlayWindow {
    Q_OBJECT

public:
    static constexpr float kDotSize = 10.0f;
    static constexpr float kDotRing = 5.0f;

    // Neither is owned; `probe` outlives the window.
    OverlayWindow(QScreen* screen, ICompositorProbe* probe);
    ~OverlayWindow() override;

    void applyPointerVisibility(bool visible, bool tailVisible) override;
    void applyPosition(float x, float y) override;
    void applyZoom(float centerX, float centerY, float factor) override;
    void applyPointerColor(const QColor& color) override;
    bool needsScreenPicture() const override { return pictureWanted_; }
    void setScreenPicture(const QImage& picture) override;
    QRect grabArea() const override { return geometry(); }
    quintptr nativeId() override { return static_cast<quintptr>(winId()); }
    void showWindow() override;
    void hideWindow() override;

    bool isComposited() const { return composited_; }
    CircleWidget* dot() const { return dot_; }

public Q_SLOTS:
    void onScreenGeometryChanged(const QRect& geometry);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect trailBounds() const;
    void updateShape();

    QPointer<QScreen> screen_;
    bool composited_ = false;
    bool tailVisible_ = true;
    float centerX_ = 0.0f;
    float centerY_ = 0.0f;
    float factor_ = 1.0f;
    CircleWidget* dot_;
    QImage picture_;
    // Zoomed and no picture tried yet; a failed read is not retried.
    bool pictureWanted_ = false;
    PointerTrail trail_;
    std::vector<PointerTrail::OutlineRecord> outline_;
    QPainterPath trailPath_;
    QColor color_{220, 37, 50, 255};
};
