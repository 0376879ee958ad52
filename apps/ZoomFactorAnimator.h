#pragma once

#include <QObject>
#include <QPropertyAnimation>

// Animates the shown zoom factor at 500 ms per unit of factor. Current and
// target start at 1.0, the overlay's rest factor.
class ZoomFactorAnimator : public QObject {
    Q_OBJECT
    Q_PROPERTY(float zoomFactor READ zoomFactor WRITE setZoomFactor NOTIFY zoomFactorChanged)

public:
    explicit ZoomFactorAnimator(QObject* parent = nullptr);

    // Without `force`, refused (false) while an animation runs. Otherwise the
    // running animation stops and a new one runs from the current value.
    bool animateTo(float factor, bool force);

    float zoomFactor() const { return current_; }
    void setZoomFactor(float factor);
    float target() const { return target_; }
    bool isAnimating() const;
    // The animation itself, for reading its duration and end value.
    const QPropertyAnimation& animation() const { return animation_; }

Q_SIGNALS:
    void zoomFactorChanged();
    void zoomCompleted();

private:
    float current_ = 1.0f;
    float target_ = 1.0f;
    QPropertyAnimation animation_;
};
