#pragma once

#include "hub/vav/FirmwareVersion.h"

#include <QString>

// Text and comparisons of armband values that windows, the usage reporter and
// the version monitor share.

// "%1.%2.%3.%4" with the four parts in decimal.
QString formatFirmwareVersion(const vav::FirmwareVersion& version);

// "%1.%2.%3": major, minor and patch.
QString formatFirmwareVersionShort(const vav::FirmwareVersion& version);

// Exactly four "."-separated parts, each decimal digits only that fit in 32
// bits. On success fills `out` and returns true; otherwise leaves `out` as it
// was.
bool parseFirmwareVersion(vav::FirmwareVersion& out, const QString& text);

// Whether `a` is later than `b` by major, then minor, then patch; the
// hardware revision is not compared.
bool isFirmwareVersionGreater(const vav::FirmwareVersion& a, const vav::FirmwareVersion& b);

// True only between versions of the same major: `a` has the greater minor, or
// the same minor and the greater patch. The hardware revision is not compared.
bool isFirmwareVersionNewer(const vav::FirmwareVersion& a, const vav::FirmwareVersion& b);

// "very-low" 0-5, "low" 6-15, "medium" 16-60, "high" 61-95, "full" 96-100 and
// "unknown" for anything else (the -1 of "no level yet" included).
QString batteryLevelWord(int level);
