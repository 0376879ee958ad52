#pragma once

#include "bridge/platform/KeyTables.h"

#include <array>

// The script and file names of the program's key codes (the indexes of
// bridge/platform/KeyTables.h), and of the media keys. The last entry of each
// only counts the keys; it names none.
extern const std::array<const char*, kKeyIndexCount + 1> keyboardKeyNames;

constexpr int kMediaKeyCount = 7;
extern const std::array<const char*, kMediaKeyCount + 1> mediaKeyNames;
