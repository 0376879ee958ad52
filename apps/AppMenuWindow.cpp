/*
 * Keeps a transparent QML window at the top of the screen under the cursor and drives its menu
 * through one number, the height of the QML item "menuWrapper". A positive height shows the window
 * and, above the tab's height, stretches it to the screen. A height of zero only starts the
 * closing; the window hides once QML reports through animationDidStop that the menu has shrunk.
 * Requests reach QML as invoked functions and answers come back as signals, which release the
 * stored callbacks. Height changes also recompute the window's shape.
 */
#include "apps/AppMenuWindow.h"

#include "apps/AppMenuModel.h"
#include "apps/AppsLog.h"
#include "apps/MenuOverlayResources.h"
#include "apps/ScreenAreas.h"
#include "services/QmlViewTypeWidget.h"
#include "services/ScreenChangeMonitor.h"

#include <QQmlContext>
#include <QQuickItem>

#include <algorithm>
#include <cmath>

AppMenuWindow::AppMenuWindow(AppMenuModel* model)
    : screens_(nullptr)
{
    initMenuOverlayResources();
    setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::CustomizeWindowHint
             | Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    setColor(Qt::transparent);
    QQuickWindow::setDefaultAlphaBuffer(true);
    setResizeMode(QQuickView::SizeRootObjectToView);

    // The size comes first because placeOnScreen() reads the height to tell a closed window from
    // an open one; placing it then fills screenRect_, on which maxMenuHeight() depends.
    resize(kWidth, kTabWindowHeight);
    placeOnScreen();

    rootContext()->setContextProperty(QStringLiteral("appMenuModel"), model);
    setSource(QUrl(QStringLiteral("qrc:/AppMenuWindow.qml")));
    setMenuHeight(maxMenuHeight() * 0.0f);

    // These signals are declared in QML and have no C++ member pointers, so the connections go by
    // name and the receivers must stay slots.
    if (QQuickItem* root = rootObject()) {
        connect(root, SIGNAL(animationDidStop()), this, SLOT(onAnimationDidStop()));
        connect(root, SIGNAL(itemDidActivate()), this, SLOT(onItemDidActivate()));
        connect(root, SIGNAL(itemDidDeactivate()), this, SLOT(onItemDidDeactivate()));
    }
    if (QQuickItem* wrapper = menuWrapper())
        connect(wrapper, &QQuickItem::heightChanged, this, &AppMenuWindow::updateShape);
    connect(this, &QWindow::heightChanged, this, &AppMenuWindow::updateShape);
    setWindowStaysOnTop(this, true);

    screens_ = new GuiScreenAreas(this);
    connect(screens_, &ScreenAreas::changed, this, &AppMenuWindow::placeOnScreen);
}

QQuickItem* AppMenuWindow::menuWrapper() const
{
    QQuickItem* root = rootObject();
    return root != nullptr ? root->findChild<QQuickItem*>(QStringLiteral("menuWrapper")) : nullptr;
}

void AppMenuWindow::invokeQml(const char* function)
{
    if (QQuickItem* root = rootObject())
        QMetaObject::invokeMethod(root, function);
}

float AppMenuWindow::maxMenuHeight() const
{
    return std::min(static_cast<float>(screenRect_.height()) - 42.0f, kMaxMenuHeight);
}

float AppMenuWindow::menuHeight() const
{
    QQuickItem* wrapper = menuWrapper();
    return wrapper != nullptr ? static_cast<float>(wrapper->height()) : -1.0f;
}

void AppMenuWindow::placeOnScreen()
{
    screenRect_ = screenGeometryAtCursor();
    const bool tall = height() > kTabWindowHeight;
    setWidth(kWidth);
    if (tall)
        setHeight(screenRect_.height());
    setPosition(screenRect_.left() + screenRect_.width() / 2 - width() / 2, screenRect_.top());
    // This cannot recurse endlessly with setMenuHeight(): that calls back here only while the
    // window is hidden, and this branch runs only while it is visible.
    if (isVisible() && tall)
        setMenuHeight(maxMenuHeight());
}

void AppMenuWindow::setMenuHeight(float height)
{
    QQuickItem* wrapper = menuWrapper();
    if (wrapper == nullptr)
        return;
    wrapper->setProperty("height", QVariant(height));
    // Zero leaves the window visible, so that the closing can still be seen; onAnimationDidStop()
    // hides it.
    if (height > 0.0f) {
        if (!isVisible()) {
            placeOnScreen();
            showRaised();
        }
        // The open menu needs the room; the rest of the window is transparent.
        if (height > kTabHeight && this->height() <= kTabWindowHeight)
            setHeight(screenRect_.height());
    }
}

void AppMenuWindow::setPullProgress(float progress)
{
    // NaN compares false both ways; it closes the menu.
    if (!(progress >= 0.0f))
        progress = 0.0f;
    // With an open height of 850, progress 0.5 gives 425 and anything from 1.1 up gives 935.
    setMenuHeight(maxMenuHeight() * std::min(progress, kMaxPullProgress));
}

void AppMenuWindow::showTab()
{
    setMenuHeight(kTabHeight);
    invokeQml("scrollToTop");
}

void AppMenuWindow::hideTab()
{
    setMenuHeight(0.0f);
}

void AppMenuWindow::scrollToTop()
{
    invokeQml("scrollToTop");
}

void AppMenuWindow::onAnimationDidStop()
{
    QQuickItem* wrapper = menuWrapper();
    // An animation that stops with the menu still open must not hide the window, hence the height
    // test.
    if (wrapper == nullptr || wrapper->height() >= 1.0)
        return;
    invokeQml("scrollToTop");
    // Shrunk before the next showing: placeOnScreen() would take a taller window for an open menu
    // and keep it at full height.
    setHeight(kTabWindowHeight);
    hide();
}

void AppMenuWindow::selectAtPitch(float mapping)
{
    QQuickItem* wrapper = menuWrapper();
    if (wrapper == nullptr)
        return;
    const int x = static_cast<int>(width() * 0.5);
    // For a menu 850 high, mapping 1 gives y = 0, 0.25 gives 637 and 0 gives 850.
    const int y = static_cast<int>(wrapper->height() * (1.0 - mapping));
    // QML functions take their arguments as QVariant; rootObject() cannot be null here, since the
    // wrapper was found beneath it.
    QMetaObject::invokeMethod(rootObject(), "selectItemAtPoint", Q_ARG(QVariant, x), Q_ARG(QVariant, y));
}

void AppMenuWindow::movePointerAtPitch(float mapping)
{
    QQuickItem* wrapper = menuWrapper();
    if (wrapper == nullptr)
        return;
    const int x = static_cast<int>(width() * 0.5);
    const int y = static_cast<int>(wrapper->height() * (1.0 - mapping));
    QMetaObject::invokeMethod(rootObject(), "movePointerToPoint", Q_ARG(QVariant, x), Q_ARG(QVariant, y));
}

int AppMenuWindow::currentIndex()
{
    if (!isVisible() || rootObject() == nullptr)
        return -1;
    QVariant result;
    if (!QMetaObject::invokeMethod(rootObject(), "currentIndex", Q_RETURN_ARG(QVariant, result)))
        return -1;
    bool ok = false;
    const int index = result.toInt(&ok);
    return ok ? index : -1;
}

void AppMenuWindow::activateSelectedItem(std::function<void()> done)
{
    // Stored before the call, since QML may emit itemDidActivate while the function is still
    // running.
    afterActivate_ = std::move(done);
    invokeQml("activateSelectedItem");
}

void AppMenuWindow::deactivateSelectedItem(std::function<void()> done)
{
    afterDeactivate_ = std::move(done);
    invokeQml("deactivateSelectedItem");
}

// The callback is moved out and cleared before it runs: it may close the menu,
// delete this window later or store a new callback.
void AppMenuWindow::onItemDidActivate()
{
    std::function<void()> done = std::move(afterActivate_);
    // A moved-from std::function is left in an unspecified state, so only this assignment
    // guarantees that a second signal finds nothing to run.
    afterActivate_ = nullptr;
    if (done)
        done();
}

void AppMenuWindow::onItemDidDeactivate()
{
    std::function<void()> done = std::move(afterDeactivate_);
    afterDeactivate_ = nullptr;
    if (done)
        done();
}

void AppMenuWindow::setMirrorPoses(bool mirror)
{
    if (QQuickItem* root = rootObject())
        root->setProperty("mirrorPoses", mirror);
}

void AppMenuWindow::showRaised()
{
    show();
    // Override-redirect windows take no stacking hints: raise explicitly.
    raise();
    updateShape();
}

void AppMenuWindow::updateShape()
{
    // The list while it has height, and the tab image as it is painted.
    shapeToDrawn([this] {
        QRegion drawn;
        QQuickItem* wrapper = menuWrapper();
        if (wrapper == nullptr)
            return drawn;
        QQuickItem* list = wrapper->findChild<QQuickItem*>(QStringLiteral("listArea"));
        if (list != nullptr && list->height() >= 1.0)
            drawn += list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).toAlignedRect();
        QQuickItem* tab = wrapper->findChild<QQuickItem*>(QStringLiteral("tab"));
        if (tab != nullptr && tab->height() >= 1.0) {
            const qreal painted = tab->property("paintedWidth").toReal();
            // The painted image sits centred in its item: 60 painted pixels in a width of 100
            // cover x = 20 to 80.
            const QRectF area((tab->width() - painted) / 2, 0, painted, tab->height());
            drawn += tab->mapRectToScene(area).toAlignedRect();
        }
        return drawn;
    });
}
