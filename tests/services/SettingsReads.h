#pragma once

#include <QString>

namespace storetest {

// Counts the reads of the settings store while it lives. Every QSettings
// made (and every sync of one) looks the file up on disk, to learn whether
// another process has changed it: counted are this process's statx() calls
// on the file's path, from any thread. A value asked of a QSettings already
// made is not counted: it comes from what that object holds.
//
// One at a time.
class SettingsReads {
public:
    SettingsReads();
    ~SettingsReads();
    SettingsReads(const SettingsReads&) = delete;
    SettingsReads& operator=(const SettingsReads&) = delete;

    int count() const;
    // How many lookups one QSettings makes on this machine's Qt; more than
    // zero, or the count could not see a read.
    static int perSettingsObject();
};

} // namespace storetest
