#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ActiveOrvs;
class GestureOverlayWindow;
class QVav;
class ScreenAreas;
class VezUrezoraUsageReporter;

// One badge window per connected armband whose "showVavGestures" is on,
// stacked bottom-up at the right edge of one screen's work area. Windows are
// only made for connected armbands, also when they are added back after a
// force-hide or when the preference is turned on.
//
// Main thread only.
class GestureOverlay : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shouldForceHideWindows READ shouldForceHideWindows NOTIFY shouldForceHideWindowsChanged)

public:
    static constexpr int kLayoutMilliseconds = 100;
    static constexpr int kBottomGap = 20;

    // None is owned. `provider` is the advanced-gesture provider the QML
    // follows (may be null); `screens` null means the application's screens;
    // `orvs` null means the process-wide register.
    GestureOverlay(VezUrezoraUsageReporter* usageReporter, QObject* provider, ScreenAreas* screens = nullptr,
                   ActiveOrvs* orvs = nullptr, QObject* parent = nullptr);
    ~GestureOverlay() override;

    // What the custom-profile badge opens: the armband manager's calibration
    // tab for that armband. Set once both exist.
    void setJumpToCalibrationTab(std::function<void(std::uint64_t)> jump) { jumpToCalibrationTab_ = std::move(jump); }

    bool shouldForceHideWindows() const { return forceHideCount_ != 0; }
    // True adds one to the count, false takes one away (never below 0).
    void setShouldForceHideWindows(bool hide);
    void moveToNextScreen();
    int screenIndex() const { return screenIndex_; }

    // In list order, bottom window first.
    std::vector<GestureOverlayWindow*> windows() const;

    Q_INVOKABLE void setWindowVisibility(quint64 macAddress, bool visible);
    Q_INVOKABLE bool shouldHideOverlayWhenLocked(quint64 macAddress);
    Q_INVOKABLE void jumpToCalibrationProfile(quint64 macAddress);
    Q_INVOKABLE void onWarmupUnsyncButtonClicked(QString macAddressString, QString firmwareVersionString);

Q_SIGNALS:
    void hideOverlayWhenLockedChanged(quint64 macAddress, bool hide);
    void shouldForceHideWindowsChanged(bool hide);

public Q_SLOTS:
    void onArmbandConnected(QVav& vav);
    void onVavDisconnected(QVav& vav);
    void willBeginZoom();
    void didBeginZoom();

private Q_SLOTS:
    void onShowVavGesturesChanged(uint64_t macAddress, bool show);
    void onHideOverlayWhenLockedChanged(uint64_t macAddress, bool hide);

private:
    struct Entry {
        std::uint64_t mac;
        std::unique_ptr<GestureOverlayWindow> window;
    };

    void addWindow(QVav* vav);
    void removeWindows(std::uint64_t mac);
    void retire(std::unique_ptr<GestureOverlayWindow> window);
    void layout(bool animated);
    QRect area() const;
    GestureOverlayWindow* windowFor(std::uint64_t mac) const;
    void reduceScreenIndex();

    VezUrezoraUsageReporter* usageReporter_;
    QPointer<QObject> provider_;
    ScreenAreas* screens_;
    ActiveOrvs* orvs_;
    std::vector<Entry> windows_;
    // Windows hidden and waiting for the event loop to delete them; those
    // still there when the overlay goes (at exit) go with it, for they call
    // into it when their armband goes.
    std::vector<QPointer<GestureOverlayWindow>> retired_;
    int forceHideCount_ = 0;
    int screenIndex_ = 0;
    std::function<void(std::uint64_t)> jumpToCalibrationTab_;
};
