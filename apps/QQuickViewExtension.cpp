#include "apps/QQuickViewExtension.h"

#include "apps/platform/X11CompositorProbe.h"

QQuickViewExtension::QQuickViewExtension(QWindow* parent) : QQuickView(parent) {}

QQuickViewExtension::~QQuickViewExtension() = default;

void QQuickViewExtension::shapeToDrawn(const std::function<QRegion()>& collectDrawn)
{
    if (!isVisible())
        return;
    X11CompositorProbe probe;
    if (probe.isComposited(winId())) {
        setMask(QRegion());
        return;
    }
    const QRegion drawn = collectDrawn();
    // An empty region would mean "no shape"; one pixel outside shows nothing.
    setMask(drawn.isEmpty() ? QRegion(-1, -1, 1, 1) : drawn);
}
