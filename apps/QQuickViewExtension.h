#pragma once

#include <QQuickView>
#include <QRegion>

#include <functional>

// The common base of the frameless windows drawn over other windows (the
// quick-launch menu, the on-screen keyboard, the gesture overlay). Each window
// sets its own flags, colour and source; the base lets code that handles all
// of them name them by one type, and gives them one way to shape themselves.
class QQuickViewExtension : public QQuickView {
    Q_OBJECT

public:
    explicit QQuickViewExtension(QWindow* parent = nullptr);
    ~QQuickViewExtension() override;

protected:
    // Without a compositing manager a transparent window would show black
    // where it draws nothing, so it is masked to `collectDrawn()`, the region
    // (in window coordinates) it draws; with one, any mask is cleared. Does
    // nothing while the window is hidden: showing it calls this again.
    void shapeToDrawn(const std::function<QRegion()>& collectDrawn);
};
