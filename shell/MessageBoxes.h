#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The application's own message boxes. Each is modal and runs a nested event
// loop (timers and signals keep being delivered while it is open) and has no
// parent. Functions that open a page take `openUrl`; empty uses
// QDesktopServices::openUrl. Main thread only.

// The about box's rich text: the application's name and version and the
// notices on the libraries and the logos the program shows.
QString aboutText();
// The about box: "OK", and "License", which opens Resources/LICENSE.txt.
void showAboutBox(const std::function<void(const QUrl&)>& openUrl = nullptr);

// An armband's firmware is too old for this program: "Cancel" or "Update";
// true when "Update" was chosen.
bool askFirmwareUpdate();

// Pairing in the guide failed on a firmware mismatch: a warning with a link to
// the support site and one "Ok" button.
void showPairingErrorBox();

// The firmware update page for a bootloader drive of another kind than
// expected: "/firmware/update?fromusb=<vid>.<pid>&tousb=<vid>.<pid>" on the
// maker's site, the ids as four lower-case hex digits each.
QUrl usbFirmwareUpdateUrl(uint fromVid, uint fromPid, uint toVid, uint toPid);
// The box for such a drive: "Cancel" or "Download"; "Download" opens the page
// above. True when "Download" was chosen; false at once, without a second
// box, while one is open.
bool showUsbFirmwareMismatchBox(uint fromVid, uint fromPid, uint toVid, uint toPid,
                                const std::function<void(const QUrl&)>& openUrl = nullptr);

// No dongle: "Bluetooth adapter not found!" with "Try Again" and "Quit".
// "Try Again" calls `retry` (which resets the hub and tells whether a dongle
// is there now) and shows the box again until it succeeds. True once `retry`
// succeeded; false when the user chose "Quit" (the caller ends the program
// with exit code 1).
// `askTryAgain` stands for the box (true for "Try Again"); empty shows the
// real one.
bool runDongleMissingDialog(const std::function<bool()>& retry, const std::function<bool()>& askTryAgain = nullptr);

// The settings file could not be read or cannot be written: a warning with
// `text` and "OK". Unlike the others it is not modal and returns at once (it
// comes at start, beside whatever start-up asks); it deletes itself when
// closed.
void showSettingsProblemBox(const QString& text);

// Start-up failed: a critical box "An error occurred while starting up: "
// followed by `reason`, with an Abort button.
void showStartupErrorBox(const QString& reason);
