#pragma once

class QVav;

// Tells the user, when an armband connects, that newer firmware is waiting
// for it. Implemented by the version monitor; the armband event handler
// calls it. Main thread only.
class IFirmwareUpdateNotifier {
public:
    virtual ~IFirmwareUpdateNotifier() = default;

    // Shows the notice for `vav` when a newer firmware is cached for it and
    // was not announced yet.
    virtual void notifyFirmwareUpdateAvailable(QVav& vav) = 0;
};
