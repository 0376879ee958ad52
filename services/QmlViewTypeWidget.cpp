#include "services/QmlViewTypeWidget.h"

#include "bridge/services/DataLocations.h"

#include <QCloseEvent>
#include <QDir>
#include <QHideEvent>
#include <QShowEvent>
#include <QWindow>

QmlViewTypeWidget::QmlViewTypeWidget()
    : QQuickWidget(static_cast<QWidget*>(nullptr))
{
    setFocusPolicy(Qt::StrongFocus);
}

bool QmlViewTypeWidget::refuseClose()
{
    return false;
}

void QmlViewTypeWidget::closeEvent(QCloseEvent* event)
{
    if (refuseClose()) {
        event->ignore();
        return;
    }
    QQuickWidget::closeEvent(event);
    event->accept();
    Q_EMIT windowClosed();
}

// The window system's own hides and shows (minimised by the window manager,
// left on another desktop, and back) are spontaneous: the window stays open
// and isVisible() stays true, so followers of its visibility, such as a
// recording session, carry on. Only show(), hide() and a close count.
void QmlViewTypeWidget::showEvent(QShowEvent* event)
{
    QQuickWidget::showEvent(event);
    if (!event->spontaneous())
        Q_EMIT visibleChanged(true);
}

void QmlViewTypeWidget::hideEvent(QHideEvent* event)
{
    QQuickWidget::hideEvent(event);
    if (!event->spontaneous())
        Q_EMIT visibleChanged(false);
}

void showQmlWindow(QmlViewTypeWidget& window, const QUrl& source, const QmlWindowSizeLimits* limits)
{
    if (window.source().isEmpty()) {
        window.setSource(source);
        if (limits != nullptr) {
            window.setMinimumSize(limits->minimum);
            window.setMaximumSize(limits->maximum);
            if (limits->initial.isValid())
                window.resize(limits->initial);
        } else {
            window.setFixedSize(window.size());
        }
    }
    window.setWindowState(Qt::WindowNoState);
    window.raise();
    window.show();
    window.activateWindow();
}

void bringWindowToFront(QWindow* window)
{
    if (window == nullptr)
        return;
    window->show();
    const Qt::WindowFlags flags = window->flags();
    window->setFlags(flags & ~Qt::WindowStaysOnTopHint);
    window->setFlags(flags | Qt::WindowStaysOnTopHint);
    window->setFlags(flags);
    // Window managers put a window that leaves the "above" layer back where
    // it was; asking for the raise makes it come to the front.
    window->raise();
}

void setWindowStaysOnTop(QWindow* window, bool on)
{
    if (window == nullptr)
        return;
    window->setFlag(Qt::WindowStaysOnTopHint, on);
}

QUrl resourcePathUrl()
{
    return QUrl::fromLocalFile(QDir(resourcesDirectory()).canonicalPath());
}
