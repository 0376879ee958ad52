#pragma once

#include <QColor>
#include <QWidget>

// A filled ring `ring` pixels wide in a square of `size` pixels; with ring =
// size / 2, a disc. Keeps its centre when it changes size.
class CircleWidget : public QWidget {
    Q_OBJECT

public:
    CircleWidget(float size, float ring, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return color_; }
    void setScale(float scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applySize();

    float ring_;
    float size_;
    float scale_ = 1.0f;
    QColor color_{220, 37, 50, 255};
};
