/*
 * Loads the badge QML into a borderless, transparent window and keeps the window's shape in step
 * with what that QML draws. The constructor loads the QML, then connects changes of the "content"
 * item and of the window itself to updateShape(). Each of those signals rebuilds the region from
 * the items visible at that moment, so no shape is stored here. Should the QML fail to load, there
 * is no root object: showsContent() is false and the region is empty.
 */
#include "apps/GestureOverlayWindow.h"

#include "apps/GestureOverlay.h"
#include "apps/MenuOverlayResources.h"
#include "bridge/hub/QVav.h"
#include "services/QmlViewTypeWidget.h"

#include <QQmlContext>
#include <QQuickItem>

#include <cmath>

GestureOverlayWindow::GestureOverlayWindow(GestureOverlay* overlay, QVav* vav, QObject* provider)
    : macAddress_(vav->macAddress())
{
    initMenuOverlayResources();
    setFlags(Qt::NoDropShadowWindowHint | Qt::CustomizeWindowHint | Qt::X11BypassWindowManagerHint
             | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setColor(Qt::transparent);
    QQuickWindow::setDefaultAlphaBuffer(true);
    // These names must exist before setSource() below, since the QML's bindings are evaluated
    // while it loads.
    rootContext()->setContextProperty(QStringLiteral("gestureOverlay"), overlay);
    rootContext()->setContextProperty(QStringLiteral("vav"), vav);
    rootContext()->setContextProperty(QStringLiteral("advancedGestureProvider"), provider);
    setResizeMode(QQuickView::SizeViewToRootObject);
    setSource(QUrl(QStringLiteral("qrc:/gestureoverlaywindow.qml")));
    setWindowStaysOnTop(this, true);

    if (QQuickItem* root = rootObject()) {
        if (QQuickItem* content = root->findChild<QQuickItem*>(QStringLiteral("content"))) {
            connect(content, &QQuickItem::xChanged, this, &GestureOverlayWindow::updateShape);
            connect(content, &QQuickItem::widthChanged, this, &GestureOverlayWindow::updateShape);
        }
    }
    connect(this, &QWindow::visibleChanged, this, &GestureOverlayWindow::updateShape);
    connect(this, &QWindow::widthChanged, this, &GestureOverlayWindow::updateShape);
}

GestureOverlayWindow::~GestureOverlayWindow()
{
    // QWindow's destructor hides the window and so emits visibleChanged once
    // this class is already gone: the shape must not be updated then.
    disconnect(this, nullptr, this, nullptr);
    if (QQuickItem* root = rootObject()) {
        if (QQuickItem* content = root->findChild<QQuickItem*>(QStringLiteral("content")))
            disconnect(content, nullptr, this, nullptr);
    }
}

bool GestureOverlayWindow::showsContent() const
{
    QQuickItem* root = rootObject();
    // A root without a "shown" property yields an invalid QVariant, which reads as false.
    return root != nullptr && root->property("shown").toBool();
}

void GestureOverlayWindow::updateShape()
{
    // The round badge and whichever of its companions show.
    shapeToDrawn([this] {
        QRegion drawn;
        QQuickItem* root = rootObject();
        if (root == nullptr)
            return drawn;
        const QRect window(0, 0, width(), height());
        for (const char* name : {"badge", "warmupPanel", "warmupIcon", "twistProgress"}) {
            // The lookup is by objectName on every update, and isVisible() is also false when a
            // parent item is hidden.
            QQuickItem* item = root->findChild<QQuickItem*>(QLatin1String(name));
            if (item == nullptr || !item->isVisible())
                continue;
            // toAlignedRect() rounds outwards so that no partly covered pixel is cut off: an item
            // from x 10.4 to 30.4 gives columns 10 to 30, 21 wide. The intersection then drops
            // whatever has slid beyond the window.
            const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
            drawn += QRegion(area, qstrcmp(name, "badge") == 0 ? QRegion::Ellipse : QRegion::Rectangle)
                         .intersected(window);
        }
        return drawn;
    });
}
