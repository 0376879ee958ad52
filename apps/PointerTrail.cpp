/*
 * Turns a run of pointer positions into a tapering, smoothed shape. add keeps the points newest
 * first and gives each a pair of corners, one on either side of the direction of travel; outline
 * pulls those corners towards the point as its weight falls, and path joins them into one closed
 * curve. The stored corners are always at full width, so ageing a point only changes its weight.
 */
#include "apps/PointerTrail.h"

#include <QPolygonF>

#include <cmath>

namespace {

constexpr float kPi = 3.14159265f;

} // namespace

void PointerTrail::add(float x, float y)
{
    for (Point& point : points_)
        point.weight -= kAging;
    // Weights fall from front to back, so expired points are found at the back alone.
    while (!points_.empty() && points_.back().weight <= 0.0f)
        points_.pop_back();

    if (!points_.empty()) {
        const Point& newest = points_.front();
        // The newest point keeps its place and gets back the weight just taken. In steps of 2 px,
        // the moves to 2 and 4 merge and the one to 6 adds a point. Older points fade meanwhile,
        // so the trail shrinks behind a resting pointer.
        if (std::hypot(x - newest.x, y - newest.y) < kMergeDistance) {
            points_.front().weight += kAging;
            return;
        }
    }

    Point added{x, y, 1.0f, x, y, x, y};
    // The point that was the head now has a neighbour on both sides, so its provisional corners
    // are replaced by final ones.
    if (points_.size() >= 2) {
        Point& newest = points_[0];
        const Point& previous = points_[1];
        const float toPrevious = std::hypot(previous.x - newest.x, previous.y - newest.y);
        const float toAdded = std::hypot(x - newest.x, y - newest.y);
        if (toPrevious < 0.001f || toAdded < 0.001f) {
            newest.ax = newest.bx = newest.x;
            newest.ay = newest.by = newest.y;
        } else {
            // The corners sit across the bisector of the bend at this point.
            const float a1 = std::atan2(previous.y - newest.y, previous.x - newest.x);
            float a2 = std::atan2(y - newest.y, x - newest.x);
            // Keeping a2 at or above a1 leaves corner A on the same side of the travel. Moving
            // right, a1 is pi and a2 goes from 0 to 2 pi; the middle, 3 pi / 2, puts A 5 px above
            // the point and B 5 px below.
            if (a1 > a2)
                a2 += 2.0f * kPi;
            const float middle = a1 + (a2 - a1) / 2.0f;
            newest.ax = newest.x + kHalfWidth * std::cos(middle);
            newest.ay = newest.y + kHalfWidth * std::sin(middle);
            newest.bx = newest.x - kHalfWidth * std::cos(middle);
            newest.by = newest.y - kHalfWidth * std::sin(middle);
        }
    }
    if (!points_.empty()) {
        const Point& newest = points_.front();
        if (std::hypot(newest.x - x, newest.y - y) >= 0.001f) {
            const float a = std::atan2(newest.y - y, newest.x - x);
            // The head has only one neighbour, so its corners lie 120 degrees either side of the
            // direction back to it, slightly ahead of the point: moving right, A is at about
            // (+2.5, -4.3) and B at (+2.5, +4.3).
            added.ax = x + kHalfWidth * std::cos(a + 2.0f * kPi / 3.0f);
            added.ay = y + kHalfWidth * std::sin(a + 2.0f * kPi / 3.0f);
            added.bx = x + kHalfWidth * std::cos(a + 4.0f * kPi / 3.0f);
            added.by = y + kHalfWidth * std::sin(a + 4.0f * kPi / 3.0f);
        }
    }
    points_.push_front(added);
}

std::vector<PointerTrail::OutlineRecord> PointerTrail::outline() const
{
    std::vector<OutlineRecord> records;
    records.reserve(points_.size());
    for (const Point& p : points_) {
        // At weight 0.5 a corner 5 px from the point is drawn 2.5 px from it.
        records.push_back({p.x + (p.bx - p.x) * p.weight, p.y + (p.by - p.y) * p.weight,
                           p.x + (p.ax - p.x) * p.weight, p.y + (p.ay - p.y) * p.weight});
    }
    return records;
}

QPainterPath PointerTrail::path(const std::vector<OutlineRecord>& outline)
{
    QPainterPath path;
    // Where the trail crosses itself, an odd-even fill could leave holes.
    path.setFillRule(Qt::WindingFill);
    const int n = static_cast<int>(outline.size());
    if (n < 2)
        return path;

    // Down side A from the head, back up side B to the head.
    QPolygonF polygon;
    for (int i = 0; i < n; ++i)
        polygon << QPointF(outline[i].ax, outline[i].ay);
    // Starts at n - 2 so that the oldest record gives one corner only, the tip. Three records make
    // five corners: A0, A1, A2, B1, B0.
    for (int i = n - 2; i >= 0; --i)
        polygon << QPointF(outline[i].bx, outline[i].by);

    // Catmull-Rom through the corners; a missing neighbour adds no slope.
    const int m = polygon.size();
    path.moveTo(polygon[0]);
    for (int i = 0; i + 1 < m; ++i) {
        const QPointF& p0 = polygon[i];
        const QPointF& p1 = polygon[i + 1];
        const QPointF before = i > 0 ? polygon[i - 1] : p0;
        const QPointF after = i + 2 < m ? polygon[i + 2] : p1;
        // For corners at 0, 10, 20 and 30 along a line, the piece from 10 to 20 gets control
        // points at about 13.3 and 16.7.
        const QPointF c1 = i > 0 ? p0 + (p1 - before) / 6.0 : p0;
        const QPointF c2 = i + 2 < m ? p1 - (after - p0) / 6.0 : p1;
        path.cubicTo(c1, c2, p1);
    }
    path.closeSubpath();
    return path;
}
