#pragma once

#include <QRgb>
#include <QWidget>

class QScreen;

namespace appstest {

// A window that fills a screen with 40-pixel cells of known colours (no cell
// is anywhere near the pointer's red: blue is always 150 or more), standing
// in for the desktop under the overlay.
class PatternWindow : public QWidget {
public:
    static constexpr int kCell = 40;

    explicit PatternWindow(QScreen* screen = nullptr);
    // The colour at screen pixel (x, y).
    static QRgb colourAt(int x, int y);
    // Whether (x, y) lies within `margin` pixels of a cell boundary.
    static bool nearBoundary(double x, double y, double margin);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Whether two colours agree within `tolerance` per channel.
bool sameColour(QRgb a, QRgb b, int tolerance = 12);
// The pointer's red, (220, 37, 50), within a tolerance for antialiasing.
bool isPointerRed(QRgb colour);

} // namespace appstest
