#pragma once

#include <QString>

namespace storetest {

// Points the settings store at a private temporary directory (once per
// process, before the first settings object) and empties it.
void freshSettings();

// The organisation and application names the test and its child share.
void setNames();

} // namespace storetest
