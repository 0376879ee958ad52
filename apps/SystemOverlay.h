#pragma once

#include "apps/AbstractSystemOverlay.h"

#include <QColor>
#include <QMetaObject>

#include <functional>
#include <memory>
#include <vector>

class ICompositorProbe;
class IOverlayWindow;
class IScreenGrabber;
class QScreen;
class ScreenList;

// The overlay on X11: one window per screen while the pointer shows or the
// zoom is away from 1.0. The screen is read once per zoom, for all windows
// together: unmap them, let the server (and a compositing manager, for a
// frame) take them off the screen, read every screen, map them again.
// When the screens change the windows are rebuilt and take the overlay's
// current state, a zoom in force included.
class SystemOverlay : public AbstractSystemOverlay {
    Q_OBJECT

public:
    using WindowFactory = std::function<std::unique_ptr<IOverlayWindow>(QScreen*)>;

    struct Seams {
        // Not owned; null: QGuiApplication's screens.
        ScreenList* screens = nullptr;
        // Null: OverlayWindow on each screen.
        WindowFactory windowFactory;
        // Not owned; null: the X11 implementations.
        IScreenGrabber* grabber = nullptr;
        ICompositorProbe* compositorProbe = nullptr;
    };

    explicit SystemOverlay(QObject* parent = nullptr);
    SystemOverlay(Seams seams, QObject* parent = nullptr);
    ~SystemOverlay() override;

    std::size_t windowCount() const { return windows_.size(); }
    IOverlayWindow* window(std::size_t index) const { return windows_.at(index).get(); }
    // A screen picture is being waited for (the compositing manager's frame).
    bool isGrabPending() const { return grabPending_; }

Q_SIGNALS:
    // The zoomed windows have their screen pictures and are mapped again.
    void screensGrabbed();

protected:
    void showWindows() override;
    void hideWindows() override;
    void applyPointerVisibility(bool visible, bool tailVisible) override;
    void applyPosition(float x, float y) override;
    void applyZoom(float centerX, float centerY, float factor) override;
    void applyPointerColor(const QColor& color) override;
    bool isTakingPicture() const override { return grabPending_; }

private:
    void rebuildWindows();
    void startGrab();
    void finishGrab();
    // A grab no window needs any more: the windows come back unread.
    void cancelGrab();

    std::unique_ptr<ScreenList> ownScreens_;
    std::unique_ptr<IScreenGrabber> ownGrabber_;
    std::unique_ptr<ICompositorProbe> ownProbe_;
    ScreenList* screens_;
    WindowFactory windowFactory_;
    IScreenGrabber* grabber_;
    ICompositorProbe* probe_;

    std::vector<std::unique_ptr<IOverlayWindow>> windows_;
    QMetaObject::Connection screenMonitor_;
    QColor color_;
    bool grabPending_ = false;
    // Bumped whenever the windows are replaced, so a grab waiting for a frame
    // never reaches windows it was not started for.
    unsigned generation_ = 0;
};
