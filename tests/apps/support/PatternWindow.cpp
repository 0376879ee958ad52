/*
 * Paints a grid of cells whose colours depend on position alone, so a test can work out what a
 * grabbed pixel should hold and compare the two within a tolerance. Painting takes its colours
 * from the same colourAt() a caller uses for the expected value.
 */
#include "tests/apps/support/PatternWindow.h"

#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <cstdlib>

namespace appstest {

PatternWindow::PatternWindow(QScreen* screen)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
{
    // Creates the native window now; windowHandle() would otherwise still be null below.
    winId();
    if (screen)
        windowHandle()->setScreen(screen);
    const QScreen* target = screen ? screen : windowHandle()->screen();
    setGeometry(target->geometry());
}

QRgb PatternWindow::colourAt(int x, int y)
{
    const int cx = x / kCell;
    const int cy = y / kCell;
    // Pixel (85, 40) is in cell (2, 1), which gives red 114, green 111 and blue 150 + 87 = 237.
    return qRgb((cx * 47 + 20) % 256, (cy * 71 + 40) % 256, 150 + ((cx + cy) * 29) % 100);
}

bool PatternWindow::nearBoundary(double x, double y, double margin)
{
    const double fx = std::fmod(x, kCell);
    const double fy = std::fmod(y, kCell);
    return fx < margin || fx > kCell - margin || fy < margin || fy > kCell - margin;
}

void PatternWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int y = 0; y < height(); y += kCell) {
        for (int x = 0; x < width(); x += kCell)
            painter.fillRect(x, y, kCell, kCell, QColor(colourAt(x, y)));
    }
}

bool sameColour(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

bool isPointerRed(QRgb colour)
{
    return sameColour(colour, qRgb(220, 37, 50), 30);
}

} // namespace appstest
