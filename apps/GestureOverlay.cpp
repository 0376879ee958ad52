/*
 * Keeps one window per connected armband whose gestures are to be shown, stacked upwards from the
 * lower right corner of one chosen screen. Connections, preference changes and armband destruction
 * add or remove entries in windows_, and layout() then moves the windows into place. Windows leave
 * through retire(), which hides them at once and deletes them later. For a temporary absence, such
 * as a zoom, they are parked at parkingX() instead. A counter of force-hide requests blocks new
 * windows until it is back at zero.
 */
#include "apps/GestureOverlay.h"

#include "apps/AppsLog.h"
#include "apps/GestureOverlayWindow.h"
#include "apps/ScreenAreas.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/PairedOrvs.h"
#include "services/QmlViewTypeWidget.h"

#include <QEasingCurve>
#include <QPropertyAnimation>

#include <algorithm>

GestureOverlay::GestureOverlay(VezUrezoraUsageReporter* usageReporter, QObject* provider, ScreenAreas* screens,
                               ActiveOrvs* orvs, QObject* parent)
    : QObject(parent)
    , usageReporter_(usageReporter)
    , provider_(provider)
    , screens_(screens != nullptr ? screens : new GuiScreenAreas(this))
    , orvs_(orvs != nullptr ? orvs : &ActiveOrvs::instance())
{
    connect(&PairedOrvs::instance(), &PairedOrvs::showVavGesturesChanged, this,
            &GestureOverlay::onShowVavGesturesChanged);
    connect(&PairedOrvs::instance(), &PairedOrvs::hideOverlayWhenLockedChanged, this,
            &GestureOverlay::onHideOverlayWhenLockedChanged);
    connect(screens_, &ScreenAreas::changed, this, [this] {
        reduceScreenIndex();
        layout(false);
    });
}

GestureOverlay::~GestureOverlay()
{
    // Windows are deleted here while the other members still exist; retired ones that the event
    // loop has already deleted read as null, and deleting null does nothing.
    for (Entry& entry : windows_)
        entry.window.reset();
    for (const QPointer<GestureOverlayWindow>& window : retired_)
        delete window.data();
}

std::vector<GestureOverlayWindow*> GestureOverlay::windows() const
{
    std::vector<GestureOverlayWindow*> list;
    for (const Entry& entry : windows_)
        list.push_back(entry.window.get());
    return list;
}

QRect GestureOverlay::area() const
{
    const QList<QRect> areas = screens_->availableGeometries();
    if (areas.isEmpty())
        return QRect();
    // An index past the end falls back to the last screen: index 2 with two screens gives 1.
    return areas.at(std::min(screenIndex_, static_cast<int>(areas.size()) - 1));
}

GestureOverlayWindow* GestureOverlay::windowFor(std::uint64_t mac) const
{
    for (const Entry& entry : windows_) {
        if (entry.mac == mac)
            return entry.window.get();
    }
    return nullptr;
}

void GestureOverlay::reduceScreenIndex()
{
    const int count = screens_->availableGeometries().size();
    // Wraps rather than clamps: index 2 with two screens becomes 0. Having no screens also gives
    // 0, which avoids a division by zero.
    screenIndex_ = count > 0 ? screenIndex_ % count : 0;
}

void GestureOverlay::onArmbandConnected(QVav& vav)
{
    // A skipped armband gets its window when the last force-hide request is withdrawn, in
    // setShouldForceHideWindows().
    if (forceHideCount_ != 0)
        return;
    addWindow(&vav);
}

void GestureOverlay::onVavDisconnected(QVav& vav)
{
    removeWindows(vav.macAddress());
    layout(true);
}

void GestureOverlay::onShowVavGesturesChanged(uint64_t macAddress, bool show)
{
    if (show) {
        QVav* vav = orvs_->vavForMacAddress(macAddress);
        if (vav != nullptr && forceHideCount_ == 0)
            addWindow(vav);
    } else {
        removeWindows(macAddress);
        layout(true);
    }
}

void GestureOverlay::onHideOverlayWhenLockedChanged(uint64_t macAddress, bool hide)
{
    if (windowFor(macAddress) != nullptr)
        Q_EMIT hideOverlayWhenLockedChanged(macAddress, hide);
}

bool GestureOverlay::shouldHideOverlayWhenLocked(quint64 macAddress)
{
    return PairedOrvs::instance().hideOverlayWhenLocked(macAddress);
}

void GestureOverlay::addWindow(QVav* vav)
{
    // A window only for an armband that is there to show: a registered but
    // disconnected armband would get a badge for nothing.
    if (vav == nullptr || !vav->isConnected() || !PairedOrvs::instance().showVavGestures(vav->macAddress()))
        return;
    // Copied, because the destroyed handler below runs when the armband can no longer be asked for
    // its address.
    const std::uint64_t mac = vav->macAddress();
    auto window = std::make_unique<GestureOverlayWindow>(this, vav, provider_.data());
    GestureOverlayWindow* raw = window.get();
    // A hub reset deletes its armband objects without a disconnect first.
    connect(vav, &QObject::destroyed, raw, [this, mac] {
        removeWindows(mac);
        layout(true);
    });
    connect(raw, &QWindow::widthChanged, this, [this, raw](int width) {
        const QRect screen = area();
        // A window that changes width must keep its right edge at the screen's; one that is parked
        // stays where it is.
        if (raw->x() < screens_->parkingX())
            raw->setX(screen.right() - width);
    });

    auto found = std::find_if(windows_.begin(), windows_.end(), [mac](const Entry& e) { return e.mac == mac; });
    if (found != windows_.end()) {
        // Moved out first: the old window goes only once the new one stands.
        retire(std::move(found->window));
        found->window = std::move(window);
    } else {
        windows_.push_back(Entry{mac, std::move(window)});
    }

    const QRect screen = area();
    // Starts at the bottom edge, so that the animated layout slides it up into place.
    raw->setPosition(screen.right() - raw->width(), screen.bottom());
    raw->show();
    raw->raise();
    layout(true);
}

// Hidden now, deleted once control returns to the event loop: the call may
// come from a signal the window's own QML is still handling.
void GestureOverlay::retire(std::unique_ptr<GestureOverlayWindow> window)
{
    if (window == nullptr)
        return;
    window->hide();
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                  [](const QPointer<GestureOverlayWindow>& w) { return w.isNull(); }),
                   retired_.end());
    // The QPointer does not own the window; it lets the destructor find one whose deferred
    // deletion has not run by then.
    retired_.emplace_back(window.get());
    window.release()->deleteLater();
}

void GestureOverlay::removeWindows(std::uint64_t mac)
{
    // Ownership is moved out first: erasing an entry that still held its window would delete it at
    // once, possibly inside that window's own signal handler.
    for (Entry& entry : windows_) {
        if (entry.mac == mac)
            retire(std::move(entry.window));
    }
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [mac](const Entry& e) { return e.mac == mac; }),
                   windows_.end());
}

void GestureOverlay::layout(bool animated)
{
    const QRect screen = area();
    int i = 1;
    for (const Entry& entry : windows_) {
        GestureOverlayWindow* window = entry.window.get();
        // QRect::right() is left + width - 1, hence the + 1: on a screen from 0 to 1919 a window
        // 100 wide goes to x = 1820.
        const int targetX = screen.right() - window->width() + 1;
        // The stack counts from 1 at the bottom: with windows 50 high and bottom() at 1039, the
        // tops lie at 989 and 939, less the gap.
        const int targetY = screen.bottom() - i * window->height() - kBottomGap;
        ++i;
        const std::pair<const char*, int> moves[] = {{"x", targetX}, {"y", targetY}};
        for (const auto& [property, target] : moves) {
            const int current = window->property(property).toInt();
            if (current == target)
                continue;
            if (!animated) {
                window->setProperty(property, target);
                continue;
            }
            // The window is the animation's parent, so deleting the window midway also ends the
            // animation.
            auto* animation = new QPropertyAnimation(window, property, window);
            animation->setStartValue(current);
            animation->setEndValue(target);
            animation->setDuration(kLayoutMilliseconds);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
}

void GestureOverlay::setWindowVisibility(quint64 macAddress, bool visible)
{
    GestureOverlayWindow* window = windowFor(macAddress);
    if (window == nullptr)
        return;
    // While a force-hide is in effect, even a request to show parks the window.
    if (!visible || forceHideCount_ != 0) {
        window->setX(screens_->parkingX());
        return;
    }
    window->show();
    window->setX(area().right() - window->width());
}

void GestureOverlay::willBeginZoom()
{
    // Out of the picture the zoom is about to take of the screen.
    const int parked = screens_->parkingX();
    for (const Entry& entry : windows_)
        entry.window->setX(parked);
}

void GestureOverlay::didBeginZoom()
{
    for (const Entry& entry : windows_) {
        setWindowVisibility(entry.mac, true);
        bringWindowToFront(entry.window.get());
    }
}

void GestureOverlay::setShouldForceHideWindows(bool hide)
{
    if (hide) {
        // Requests nest: after two hides the first release changes nothing and the second lets
        // windows appear again; surplus releases are ignored below.
        if (++forceHideCount_ == 1)
            Q_EMIT shouldForceHideWindowsChanged(true);
        return;
    }
    if (forceHideCount_ == 0)
        return;
    if (--forceHideCount_ == 0) {
        // This replaces the windows that still exist and creates those skipped meanwhile; armbands
        // that are not connected are passed over by addWindow().
        for (const QPointer<QVav>& vav : orvs_->orvs())
            addWindow(vav.data());
        Q_EMIT shouldForceHideWindowsChanged(false);
    }
}

void GestureOverlay::moveToNextScreen()
{
    const int count = screens_->availableGeometries().size();
    screenIndex_ = count > 0 ? (screenIndex_ + 1) % count : 0;
    layout(false);
}

void GestureOverlay::jumpToCalibrationProfile(quint64 macAddress)
{
    if (jumpToCalibrationTab_)
        jumpToCalibrationTab_(macAddress);
}

void GestureOverlay::onWarmupUnsyncButtonClicked(QString macAddressString, QString firmwareVersionString)
{
    if (usageReporter_ != nullptr)
        usageReporter_->reportWarmupUnsyncButtonClicked(macAddressString.toStdString(),
                                                        firmwareVersionString.toStdString());
}
