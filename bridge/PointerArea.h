#pragma once

// A pointer position kept inside the box (minX, minY)-(maxX, maxY). The
// position starts at (0, 0), which is not clamped until it first moves.
class PointerArea {
public:
    PointerArea(float minX, float minY, float maxX, float maxY);

    // tx and ty run from 0 (min) to 1 (max).
    void setNormalized(float tx, float ty);
    void moveBy(float dx, float dy);

    float x() const { return x_; }
    float y() const { return y_; }

private:
    float x_ = 0.0f;
    float y_ = 0.0f;
    float minX_;
    float minY_;
    float maxX_;
    float maxY_;
};
