#include "apps/KeyboardWindow.h"

#include "apps/AppsResources.h"
#include "apps/FakeMouseEvent.h"
#include "apps/KeyboardModel.h"
#include "services/QmlViewTypeWidget.h"
#include "services/ScreenChangeMonitor.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QtGlobal>

KeyboardWindow::KeyboardWindow(KeyboardModel* model)
{
    initAppsResources();
    // The keyboard is opaque enough all over that it needs no shape when no
    // compositing manager runs.
    setFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::CustomizeWindowHint |
             Qt::WindowDoesNotAcceptFocus);
    setColor(Qt::transparent);
    QQuickWindow::setDefaultAlphaBuffer(true);
    // The window takes the QML root's size.
    setResizeMode(QQuickView::SizeViewToRootObject);
    // A window deleted later may outlive the model: its QML goes first, while
    // the model its bindings read still exists. Connected before the context
    // learns of the model, so this runs before the context clears it.
    connect(model, &QObject::destroyed, this, [this] { setSource(QUrl()); });
    rootContext()->setContextProperty(QStringLiteral("keyboardModel"), model);
    setSource(QUrl(QStringLiteral("qrc:/KeyboardWindow.qml")));
    if (QQuickItem* root = rootObject()) {
        connect(root, SIGNAL(closeWindow()), this, SLOT(closeWindow()));
        connect(root, SIGNAL(dragBarHoverStateChanged(bool)), this, SLOT(setCanBeginDragging(bool)));
    }
    setWindowStaysOnTop(this, true);
}

KeyboardWindow::~KeyboardWindow() = default;

void KeyboardWindow::closeWindow()
{
    hide();
}

void KeyboardWindow::setCanBeginDragging(bool canBegin)
{
    canBeginDragging_ = canBegin;
}

QObject* KeyboardWindow::child(const char* objectName) const
{
    QQuickItem* root = rootObject();
    return root ? root->findChild<QObject*>(QLatin1String(objectName)) : nullptr;
}

void KeyboardWindow::setChildProperty(const char* objectName, const char* property, const QVariant& value)
{
    if (QObject* item = child(objectName))
        item->setProperty(property, value);
}

void KeyboardWindow::setDragging(bool dragging)
{
    setChildProperty("dragBar", "isDragging", dragging);
}

void KeyboardWindow::setPointerMoving(bool moving)
{
    setChildProperty("keyboard", "pointerMoving", moving);
}

void KeyboardWindow::setPointerDotVisible(bool visible)
{
    setChildProperty("pointerDot", "visible", visible);
}

void KeyboardWindow::movePointerTo(float fx, float fy)
{
    QObject* dot = child("pointerDot");
    if (!dot)
        return;
    const double x = (width() - dot->property("width").toDouble()) * fx;
    const double y = (height() - dot->property("height").toDouble()) * fy;
    dot->setProperty("x", x);
    dot->setProperty("y", y);
    const QPointF local(x, y);
    FakeMouseEvent move(QEvent::MouseMove, local, local, mapToGlobal(local.toPoint()), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(this, &move);
}

void KeyboardWindow::moveBy(float dx, float dy)
{
    const QRect screen = screenGeometryAtPoint(position());
    // qMax over qMin, not std::clamp: with a window wider or taller than the
    // screen the range is empty, and the window then sits at the left or top.
    const int newX = qMax(screen.left(), qMin(static_cast<int>(x() + dx), screen.right() - width()));
    const int newY = qMax(screen.top(), qMin(static_cast<int>(y() + dy), screen.bottom() - height()));
    setPosition(newX, newY);
}

void KeyboardWindow::showCentered()
{
    const QRect screen = screenGeometryAtCursor();
    setPosition(screen.left() + screen.width() / 2 - width() / 2, screen.top() + screen.height() / 2 - height() / 2);
    show();
    raise();
}

bool KeyboardWindow::event(QEvent* event)
{
    switch (event->type()) {
    // Qt Quick would clear or move the hover on these; the hovered key
    // follows the armband pointer alone.
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        event->accept();
        return true;
    default:
        return QQuickViewExtension::event(event);
    }
}

void KeyboardWindow::showEvent(QShowEvent* event)
{
    QQuickViewExtension::showEvent(event);
    raise();
}

void KeyboardWindow::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void KeyboardWindow::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void KeyboardWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void KeyboardWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dynamic_cast<FakeMouseEvent*>(event))
        QQuickViewExtension::mouseMoveEvent(event);
    else
        event->accept();
}

#if QT_CONFIG(wheelevent)
void KeyboardWindow::wheelEvent(QWheelEvent* event)
{
    event->accept();
}
#endif
