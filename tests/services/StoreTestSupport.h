#pragma once

#include <QString>

#include <cstdint>

namespace storetest {

// Points the settings store at a private temporary directory (once per
// process, before the first settings object) and empties it.
void freshSettings();

// The organisation and application names the test and its child share.
void setNames();

// Writes the settings file as the program stores it, with `count` paired
// armbands and nothing else, as a user's file that the next start reads.
// Armband i (pairing order) has the MAC pairedMac(i, count), whose decimal
// text sorts against pairing order, the name "Vav <i>" and firmware
// 1.5.<i % 1000>.7; it is attached when i is even, and its gestures are
// off when i is a multiple of 3, its overlay shown when locked when i is
// a multiple of 5.
void writePairedArmbandsFile(int count);
std::uint64_t pairedMac(int i, int count);

} // namespace storetest
