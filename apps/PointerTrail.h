#pragma once

#include <QPainterPath>
#include <QPointF>

#include <deque>
#include <vector>

// The fading trail behind the presentation pointer, in window pixels. Every
// added position ages the older points by 0.05 of weight, so a point lives
// for 20 additions; positions closer than 5 px to the newest point only keep
// it alive. The outline is 10 px wide at the newest point and narrows to
// nothing with age.
class PointerTrail {
public:
    struct Point {
        float x;
        float y;
        float weight;
        float ax;
        float ay;
        float bx;
        float by;
    };

    // One record per point, newest first: side B, then side A.
    struct OutlineRecord {
        float bx;
        float by;
        float ax;
        float ay;
    };

    static constexpr float kAging = 0.05f;
    static constexpr float kMergeDistance = 5.0f;
    static constexpr float kHalfWidth = 5.0f;

    void add(float x, float y);
    void clear() { points_.clear(); }

    const std::deque<Point>& points() const { return points_; }
    std::vector<OutlineRecord> outline() const;

    // The closed, smoothed shape to fill for an outline; empty below two
    // records (a single point draws nothing).
    static QPainterPath path(const std::vector<OutlineRecord>& outline);

private:
    std::deque<Point> points_;
};
