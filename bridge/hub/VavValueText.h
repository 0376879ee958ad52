#pragma once

#include "hub/vav/FirmwareVersion.h"

#include <QString>

// Text and comparisons of armband values that windows, the usage reporter and
// the version monitor share.

// "%1.%2.%3.%4" with the four parts in decimal.
QString formatFirmwareVersion(const vav::FirmwareVersion& version);

// True only between versions of the same major: `a` has the greater minor, or
// the same minor and the greater patch. The hardware revision is not compared.
bool isFirmwareVersionNewer(const vav::FirmwareVersion& a, const vav::FirmwareVersion& b);

// "very-low" 0-5, "low" 6-15, "medium" 16-60, "high" 61-95, "full" 96-100 and
// "unknown" for anything else (the -1 of "no level yet" included).
QString batteryLevelWord(int level);
