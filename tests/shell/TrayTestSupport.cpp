/*
 * Drives modal message boxes and a system tray from within a running test. A BoxAnswerer polls on
 * a timer, so it gets its turn while a box's own event loop holds up the test body; it records the
 * box, then dismisses it with the next queued answer. A Trayer runs the tray host as a child
 * process from construction to destruction, and the two image functions let a test look for
 * colours on the display.
 */
#include "tests/shell/TrayTestSupport.h"

#include "tests/shell/support/WindowTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <utility>

namespace traytest {

namespace {

QString roleName(QMessageBox::ButtonRole role)
{
    switch (role) {
    case QMessageBox::AcceptRole:
        return QStringLiteral("accept");
    case QMessageBox::RejectRole:
        return QStringLiteral("reject");
    case QMessageBox::ActionRole:
        return QStringLiteral("action");
    default:
        return QString::number(int(role));
    }
}

} // namespace

BoxAnswerer::BoxAnswerer(QStringList answers, QString shot)
    : answers_(std::move(answers)), shot_(std::move(shot))
{
    shelltest::windowTestApp();
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this]() { poll(); });
    timer_.start();
}

BoxAnswerer::~BoxAnswerer() = default;

void BoxAnswerer::poll()
{
    // busy_ keeps a second tick out if the event loop runs during the screenshot or the click.
    // With no answers left the poll stops here, so takeFirst below has an entry to take.
    if (busy_ || answers_.isEmpty())
        return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box that is not yet exposed is left for the next tick, 20 ms later, so it is neither shot
    // nor clicked before it is on screen.
    if (box == nullptr || !box->isVisible() || box->windowHandle() == nullptr || !box->windowHandle()->isExposed())
        return;
    busy_ = true;
    SeenBox seenBox;
    seenBox.icon = box->icon();
    seenBox.title = box->windowTitle();
    seenBox.text = box->text();
    seenBox.textFormat = box->textFormat();
    seenBox.informativeText = box->informativeText();
    for (QAbstractButton* button : box->buttons())
        seenBox.buttons.append(button->text() + QLatin1Char('/') + roleName(box->buttonRole(button)));
    // Sorted so that expected lists do not depend on the order in which the box returns its
    // buttons.
    seenBox.buttons.sort();
    if (box->defaultButton() != nullptr)
        seenBox.defaultButton = box->defaultButton()->text();
    if (box->escapeButton() != nullptr)
        seenBox.escapeButton = box->escapeButton()->text();
    // seen is still empty for the first box, because the box is appended only after its
    // screenshot.
    if (!shot_.isEmpty() && seen.empty()) {
        const QImage image = shelltest::screenshot(*box, shot_, [](const QImage& i) {
            return shelltest::distinctColours(i) >= 4;
        });
        EXPECT_GE(shelltest::distinctColours(image), 4) << "the box looks blank";
    }
    seen.push_back(seenBox);

    const QString answer = answers_.takeFirst();
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == answer)
            chosen = button;
    }
    // An answer without a button fails the test but still rejects the box, as an open box would
    // keep its caller waiting.
    if (chosen == nullptr) {
        ADD_FAILURE() << "no button " << answer.toStdString() << " in the box " << seenBox.text.toStdString();
        box->reject();
    } else {
        chosen->click();
    }
    busy_ = false;
}

Trayer::Trayer()
{
    shelltest::windowTestApp();
    process_.setProgram(QStringLiteral("trayer"));
    process_.setArguments({QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                           QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                           QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--transparent"),
                           QStringLiteral("false"), QStringLiteral("--tint"), QStringLiteral("0xdddddd"),
                           QStringLiteral("--SetDockType"), QStringLiteral("true")});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(10000))
        ADD_FAILURE() << "trayer did not start (is the trayer package installed?)";
    // A started process is not yet a tray, so this waits until Qt finds one.
    if (!shelltest::eventually([] { return trayPresent(); }))
        ADD_FAILURE() << "trayer did not take the tray selection";
}

Trayer::~Trayer()
{
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        // Reaps the killed process before process_ is destroyed.
        process_.waitForFinished(5000);
    }
}

bool Trayer::trayPresent()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QImage grabScreen(const QRect& area)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

bool containsColour(const QImage& image, const QColor& colour, int tolerance)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (shelltest::colourNear(QColor(image.pixel(x, y)), colour, tolerance))
                return true;
        }
    }
    return false;
}

} // namespace traytest
