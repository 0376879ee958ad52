#pragma once

#include "apps/QQuickViewExtension.h"

class KeyboardModel;

// The on-screen keyboard's window ("qrc:/KeyboardWindow.qml", 525 x 427).
// Override-redirect and never focused, so the keys it types go to the
// application that has the focus; raised whenever it is shown, since a window
// manager does not stack override-redirect windows. Only the armband pointer
// drives it: real mouse events are dropped and only FakeMouseEvents reach
// Qt Quick. The QML is reached through its children's object names
// ("dragBar", "keyboard", "pointerDot"); each operation on a child does
// nothing when the child is missing. Main thread only.
class KeyboardWindow : public QQuickViewExtension {
    Q_OBJECT

public:
    // The model is not owned and outlives the window.
    explicit KeyboardWindow(KeyboardModel* model);
    ~KeyboardWindow() override;

    bool canBeginDragging() const { return canBeginDragging_; }

    void setDragging(bool dragging);
    void setPointerMoving(bool moving);
    void setPointerDotVisible(bool visible);
    // Places the dot at fractions (fx, fy) of the room it has in the window
    // and hovers the QML under the dot's top-left corner.
    void movePointerTo(float fx, float fy);
    // Moves the window by (dx, dy) pixels, kept on the screen it is on.
    void moveBy(float dx, float dy);
    // Centres the window on the screen under the mouse cursor and shows it.
    void showCentered();

public Q_SLOTS:
    void closeWindow();
    void setCanBeginDragging(bool canBegin);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
#if QT_CONFIG(wheelevent)
    void wheelEvent(QWheelEvent* event) override;
#endif

private:
    QObject* child(const char* objectName) const;
    void setChildProperty(const char* objectName, const char* property, const QVariant& value);

    bool canBeginDragging_ = false;
};
