#pragma once

#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace traytest {

// A modal message box as the user saw it.
struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    Qt::TextFormat textFormat = Qt::AutoText;
    QString informativeText;
    // "<text>/<role>" for each button, sorted.
    QStringList buttons;
    QString defaultButton;
    QString escapeButton;
};

// Answers the modal message boxes that open while it lives, in turn, by
// clicking the button labelled with the next of `answers`; it records each box
// and saves a screenshot of the first one as <build>/screenshots/<shot>.png
// when `shot` is given. A box opened after the answers ran out stays open.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QStringList answers, QString shot = QString());
    ~BoxAnswerer();

    std::vector<SeenBox> seen;

private:
    void poll();

    QStringList answers_;
    QString shot_;
    QTimer timer_;
    bool busy_ = false;
};

// trayer, an XEmbed tray host, as a panel at the top right of the private
// display of the window harness.
class Trayer {
public:
    Trayer();
    ~Trayer();
    // Whether Qt sees a system tray.
    static bool trayPresent();

private:
    QProcess process_;
};

// The screen's content in `area`.
QImage grabScreen(const QRect& area);
// Whether some pixel of `image` is within `tolerance` of `colour`.
bool containsColour(const QImage& image, const QColor& colour, int tolerance = 40);

} // namespace traytest
