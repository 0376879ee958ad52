#pragma once

#include "hub/vav/FirmwareVersion.h"

#include <cstdint>
#include <functional>

// What the program does when the hub refuses an armband whose firmware is too
// old: inside the pairing guide an error box and the guide closes; otherwise
// the armband is kept as paired but not attached, attaching stops, the user
// is offered the update, and the hub is reset in every case.
//
// The boxes run nested event loops in which the hub may report the same
// armband again or be reset (and its armband objects go): the flow takes the
// MAC and version by value before the first box, and a mismatch reported
// while a box of this flow is open is ignored. Main thread only.
class FirmwareMismatchPrompt {
public:
    struct Hooks {
        // A guide window is open that was opened with pairing included.
        std::function<bool()> pairingGuideOpen;
        std::function<void()> closeGuide;
        // QHub::stopAttaching.
        std::function<void()> stopAttaching;
        // The armband manager's firmware update for that armband.
        std::function<void(std::uint64_t mac)> jumpToFirmwareUpdate;
        // The application's ensureDongle (resets the hub).
        std::function<void()> ensureDongle;
        // The boxes; empty uses showPairingErrorBox and askFirmwareUpdate.
        std::function<void()> showPairingError;
        std::function<bool()> askUpdate;
    };

    explicit FirmwareMismatchPrompt(Hooks hooks);

    void onFirmwareVersionMismatched(std::uint64_t mac, vav::FirmwareVersion haveVersion);

    // Whether a box of the flow is open.
    bool isOpen() const { return open_; }

private:
    Hooks hooks_;
    bool open_ = false;
};
