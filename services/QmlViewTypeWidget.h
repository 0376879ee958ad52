#pragma once

#include <QQuickWidget>
#include <QUrl>

class QWindow;

// Title bar with a close button, no minimise or maximise buttons:
// Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint.
constexpr Qt::WindowFlags kDialogWindowFlags = Qt::WindowFlags(0x0a001000);

// The base of the application's dialog-like QML windows: a QQuickWidget that
// reports when it is shown, hidden and closed, and that may refuse to close.
// Main thread only.
class QmlViewTypeWidget : public QQuickWidget {
    Q_OBJECT

public:
    QmlViewTypeWidget();

    // Whether a close request (the title bar's button, the window manager,
    // close()) is turned down. The base never refuses.
    virtual bool refuseClose();

Q_SIGNALS:
    // On show() and hide() (a close hides too); not when the window manager
    // minimises or restores the window, which stays open meanwhile.
    void visibleChanged(bool arg);
    // Once per accepted close; not on a plain hide().
    void windowClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

// Explicit size limits for showQmlWindow; without them the size the widget has
// once its QML is loaded becomes both minimum and maximum.
struct QmlWindowSizeLimits {
    QSize minimum;
    QSize maximum;
    // The size the window opens with; invalid: as the limits leave it.
    QSize initial;
};

// The one way every QML window is shown: the source is set on the first show
// only (later shows keep the live scene), the size is fixed then, and the
// window comes back un-minimised, raised, shown and active.
void showQmlWindow(QmlViewTypeWidget& window, const QUrl& source, const QmlWindowSizeLimits* limits = nullptr);

// Shows the window and puts it above the others by toggling the stays-on-top
// hint; the window's flags end as they were.
void bringWindowToFront(QWindow* window);
// Sets or clears Qt::WindowStaysOnTopHint (the window manager's "above" state).
void setWindowStaysOnTop(QWindow* window, bool on);

// What windows hand to QML as "resourcePath": the canonical Resources
// directory beside the executable as a file URL, without a trailing "/", so
// QML appends paths that begin with "/".
QUrl resourcePathUrl();
