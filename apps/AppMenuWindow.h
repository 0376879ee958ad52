#pragma once

#include "apps/QQuickViewExtension.h"
#include <QRect>

#include <functional>

class AppMenuModel;
class GuiScreenAreas;
class QQuickItem;

// The quick-launch menu's window: a transparent strip 470 pixels wide that
// hangs from the top edge of the screen under the cursor. It is 64 pixels
// high while only the 44-pixel tab shows and as high as the screen while the
// menu is taller than the tab; the closing animation's end shrinks it back
// and hides it.
//
// Override-redirect, never focused and transparent for input, so the
// transparent column eats no clicks. Without a compositing manager it is
// shaped to the menu it draws.
//
// Main thread only.
class AppMenuWindow : public QQuickViewExtension {
    Q_OBJECT

public:
    static constexpr int kWidth = 470;
    static constexpr int kTabHeight = 44;
    static constexpr int kTabWindowHeight = 64;
    static constexpr float kMaxMenuHeight = 850.0f;
    static constexpr float kMaxPullProgress = 1.1f;

    // The model is not owned and outlives the window.
    explicit AppMenuWindow(AppMenuModel* model);

    // Moves the window to the top centre of the screen under the cursor; an
    // open menu takes that screen's full height.
    void placeOnScreen();
    void setMenuHeight(float height);
    // Clamped to [0, 1.1] of the open height.
    void setPullProgress(float progress);
    void showTab();
    void hideTab();
    void scrollToTop();
    // `mapping` 1 is the top of the visible list, 0 its bottom.
    void selectAtPitch(float mapping);
    void movePointerAtPitch(float mapping);
    // -1 while hidden or when nothing is highlighted.
    int currentIndex();
    // Plays the highlighted row's exit animation; `done` runs when it ends. A
    // later call replaces a callback that has not run yet.
    void activateSelectedItem(std::function<void()> done);
    void deactivateSelectedItem(std::function<void()> done);
    void setMirrorPoses(bool mirror);

    // min(screen height - 42, 850).
    float maxMenuHeight() const;
    QRect screenRect() const { return screenRect_; }
    // The menu's current (animated) height; -1 without the QML.
    float menuHeight() const;

public Q_SLOTS:
    void onAnimationDidStop();
    void onItemDidActivate();
    void onItemDidDeactivate();

private:
    QQuickItem* menuWrapper() const;
    void invokeQml(const char* function);
    void showRaised();
    void updateShape();

    std::function<void()> afterActivate_;
    std::function<void()> afterDeactivate_;
    QRect screenRect_;
    GuiScreenAreas* screens_;
};
