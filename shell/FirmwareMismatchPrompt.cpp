/*
 * Handles a refused armband in one blocking pass guarded by open_; an empty box hook falls back to
 * the built-in box, and any other empty hook is skipped.
 */
#include "shell/FirmwareMismatchPrompt.h"

#include "shell/MessageBoxes.h"
#include "services/PairedOrvs.h"

#include <QString>

#include <utility>

FirmwareMismatchPrompt::FirmwareMismatchPrompt(Hooks hooks)
    : hooks_(std::move(hooks))
{
}

void FirmwareMismatchPrompt::onFirmwareVersionMismatched(std::uint64_t mac, vav::FirmwareVersion haveVersion)
{
    // The hub reports the armband again on every attempt, and the boxes below
    // run nested loops: one flow at a time.
    if (open_)
        return;
    open_ = true;
    // Clears open_ on every way out, including the early return below, so a later mismatch is
    // handled again.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{open_};

    if (hooks_.pairingGuideOpen && hooks_.pairingGuideOpen()) {
        if (hooks_.showPairingError)
            hooks_.showPairingError();
        else
            showPairingErrorBox();
        if (hooks_.closeGuide)
            hooks_.closeGuide();
        return;
    }

    PairedOrvs& store = PairedOrvs::instance();
    // An armband already in the store keeps its name; only a new MAC is added and named here.
    if (!store.isPaired(mac)) {
        store.addArmband(mac, haveVersion);
        store.setName(mac, QStringLiteral("My Vav"));
    }
    store.setAttached(mac, false);
    if (hooks_.stopAttaching)
        hooks_.stopAttaching();

    // Declining skips only the jump; ensureDongle still runs.
    const bool update = hooks_.askUpdate ? hooks_.askUpdate() : askFirmwareUpdate();
    if (update && hooks_.jumpToFirmwareUpdate)
        hooks_.jumpToFirmwareUpdate(mac);
    if (hooks_.ensureDongle)
        hooks_.ensureDongle();
}
