/*
 * Paints a ring in a square widget whose side is size times scale. A change of scale resizes it
 * about its centre but leaves the ring's width alone; a change of colour only repaints.
 */
#include "apps/CircleWidget.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

CircleWidget::CircleWidget(float size, float ring, QWidget* parent)
    : QWidget(parent)
    , ring_(ring)
    , size_(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    applySize();
}

void CircleWidget::setColor(const QColor& color)
{
    color_ = color;
    update();
}

void CircleWidget::setScale(float scale)
{
    scale_ = scale;
    applySize();
}

void CircleWidget::applySize()
{
    const QPoint centre = geometry().center();
    const int side = static_cast<int>(scale_ * size_);
    setFixedSize(side, side);
    move(centre.x() - side / 2, centre.y() - side / 2);
    update();
}

void CircleWidget::paintEvent(QPaintEvent*)
{
    const int d = std::min(width(), height());
    const int ring = static_cast<int>(ring_);
    const int inner = d - 2 * ring;
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(QRectF(0, 0, d, d));
    // Odd-even filling turns the inner circle into a hole: side 100 with ring 10 leaves a hole of
    // 80, while from ring 50 up there is none and a disc is drawn.
    if (inner > 0)
        path.addEllipse(QRectF(ring, ring, inner, inner));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawPath(path);
}
