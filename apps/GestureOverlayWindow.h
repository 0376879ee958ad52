#pragma once

#include "apps/QQuickViewExtension.h"

#include <cstdint>

class GestureOverlay;
class QVav;

// The badge of one armband in the bottom-right corner: its pose or lock, the
// sync prompt, the warm-up panel and the progress of the advanced gestures.
// The QML decides when it shows; GestureOverlay places it.
//
// Override-redirect and never focused; without a compositing manager it is
// shaped to the content it draws.
//
// Main thread only.
class GestureOverlayWindow : public QQuickViewExtension {
    Q_OBJECT

public:
    // None is owned; `provider` (the advanced-gesture provider) may be null.
    GestureOverlayWindow(GestureOverlay* overlay, QVav* vav, QObject* provider);
    ~GestureOverlayWindow() override;

    std::uint64_t macAddress() const { return macAddress_; }
    // Whether the QML shows its content (slid in, or sliding).
    bool showsContent() const;

private:
    void updateShape();

    std::uint64_t macAddress_;
};
