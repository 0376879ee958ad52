/*
 * Draws the pointer dot, its trail and, while zoomed, an enlarged screen picture over one screen.
 * The apply methods store state and schedule a repaint, with a new mask where the shape may
 * change; paintEvent then puts the trail over the picture, and the dot, a child widget, paints
 * itself on top. Zooming takes two steps: applyZoom sets pictureWanted_, the caller sees that
 * through needsScreenPicture and delivers the image with setScreenPicture. Positions arrive as
 * fractions of the window, while the trail is kept in window pixels.
 */
#include "apps/OverlayWindow.h"

#include "apps/CircleWidget.h"
#include "apps/ZoomGeometry.h"
#include "apps/platform/ICompositorProbe.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWindow>

OverlayWindow::OverlayWindow(QScreen* screen, ICompositorProbe* probe)
    : QWidget(nullptr,
              Qt::FramelessWindowHint | Qt::ToolTip | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
                  | Qt::WindowDoesNotAcceptFocus)
    , screen_(screen)
    , dot_(new CircleWidget(kDotSize, kDotRing, this))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    dot_->hide();
    // The native window must exist before it can be moved to its screen, and
    // before the compositing manager can be asked about that screen.
    winId();
    if (screen) {
        windowHandle()->setScreen(screen);
        onScreenGeometryChanged(screen->geometry());
        connect(screen, &QScreen::geometryChanged, this, &OverlayWindow::onScreenGeometryChanged);
    }
    // A null probe counts as no compositing manager, so the window then gets a mask.
    composited_ = probe && probe->isComposited(static_cast<quintptr>(winId()));
    updateShape();
}

OverlayWindow::~OverlayWindow() = default;

void OverlayWindow::onScreenGeometryChanged(const QRect& geometry)
{
    // One pixel beyond the screen on every side.
    const QRect covered = geometry.adjusted(-1, -1, 1, 1);
    // A 1920x1080 screen at the origin gives a 1922x1082 window at (-1, -1).
    move(covered.topLeft());
    setFixedSize(covered.size());
}

void OverlayWindow::applyPointerVisibility(bool visible, bool tailVisible)
{
    tailVisible_ = tailVisible;
    dot_->setVisible(visible);
    // Hiding the dot or the tail forgets the points, so the next trail does not start with a
    // stroke from the old place.
    if (!(visible && tailVisible)) {
        trail_.clear();
        outline_.clear();
        trailPath_ = QPainterPath();
    }
    updateShape();
    update();
}

void OverlayWindow::applyPosition(float x, float y)
{
    // Must be read before the dot moves and trailPath_ is replaced, or the pixels they leave would
    // miss the repaint.
    const QRect before = dot_->geometry().united(trailBounds());
    const float fx = static_cast<float>(width()) * x;
    const float fy = static_cast<float>(height()) * y;
    dot_->move(static_cast<int>(fx), static_cast<int>(fy));
    // isVisibleTo ignores whether the window itself is shown, so the trail also grows while the
    // window is hidden. The fraction places the dot's top left corner; the trail runs through its
    // centre.
    if (dot_->isVisibleTo(this) && tailVisible_) {
        trail_.add(fx + static_cast<float>(dot_->width()) / 2.0f, fy + static_cast<float>(dot_->height()) / 2.0f);
        outline_ = trail_.outline();
        trailPath_ = PointerTrail::path(outline_);
    }
    updateShape();
    // Only what the dot and the trail covered, before and after.
    update(before.united(dot_->geometry()).united(trailBounds()).adjusted(-2, -2, 2, 2));
}

void OverlayWindow::applyZoom(float centerX, float centerY, float factor)
{
    const float f = windowZoomFactor(factor);
    // Only crossing 1 matters here: going from 1 to 2 asks for a picture, going on from 2 to 3
    // scales the one already held.
    if (factor_ == 1.0f && f != 1.0f) {
        trail_.clear();
        outline_.clear();
        trailPath_ = QPainterPath();
        pictureWanted_ = true;
    } else if (factor_ != 1.0f && f == 1.0f) {
        picture_ = QImage();
        pictureWanted_ = false;
    }
    centerX_ = centerX;
    centerY_ = centerY;
    factor_ = f;
    updateShape();
    update();
}

void OverlayWindow::applyPointerColor(const QColor& color)
{
    if (!color.isValid())
        return;
    color_ = color;
    dot_->setColor(color);
    update();
}

void OverlayWindow::setScreenPicture(const QImage& picture)
{
    // The picture covers the window exactly; what lies beyond the screen
    // (its one-pixel rim) is black in it.
    picture_ = picture;
    // Cleared for a null picture too; paintEvent then leaves the picture out.
    pictureWanted_ = false;
    update();
}

void OverlayWindow::showWindow()
{
    show();
    // Override-redirect windows take no stacking hints: raise explicitly.
    raise();
}

void OverlayWindow::hideWindow()
{
    hide();
}

QRect OverlayWindow::trailBounds() const
{
    // A Bezier curve stays within its control points, so their box contains the whole trail
    // without solving for the exact bounds.
    return trailPath_.isEmpty() ? QRect() : trailPath_.controlPointRect().toAlignedRect();
}

void OverlayWindow::updateShape()
{
    if (composited_)
        return;
    // The zoomed picture fills the window, so a mask left from the unzoomed state has to go.
    if (factor_ != 1.0f) {
        clearMask();
        return;
    }
    QRegion shape;
    if (dot_->isVisibleTo(this))
        shape += QRegion(dot_->geometry(), QRegion::Ellipse);
    if (tailVisible_ && !trailPath_.isEmpty())
        shape += QRegion(trailPath_.toFillPolygon().toPolygon(), Qt::WindingFill);
    // An empty mask would mean no mask at all: the whole window, black.
    if (shape.isEmpty())
        shape = QRegion(-1, -1, 1, 1);
    setMask(shape);
}

void OverlayWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRegion(event->region());
    // Source mode replaces the old pixels with transparent ones; with SourceOver, filling with
    // transparent would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(event->rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    painter.save();
    if (factor_ != 1.0f && !picture_.isNull()) {
        const QPointF offset = zoomOffset(QSizeF(size()), centerX_, centerY_, factor_);
        // With the scale set first, the offset counts in unzoomed picture pixels: at factor 2 an
        // offset of -100 shifts the image by 200 window pixels.
        painter.scale(factor_, factor_);
        painter.drawImage(QPointF(static_cast<int>(offset.x()), static_cast<int>(offset.y())), picture_);
    }
    if (tailVisible_ && outline_.size() >= 2) {
        // The trail is already in window pixels and must not be enlarged with the picture.
        painter.resetTransform();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawPath(trailPath_);
    }
    painter.restore();
    painter.drawRect(0, 0, width() - 2, height() - 2);
}
