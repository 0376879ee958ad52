#pragma once

// Shows the window that explains the new sync gesture, at most once per
// installation. The shell implements it; the armband event handler calls it
// when an armband connects. Main thread only.
class INewSyncWarning {
public:
    virtual ~INewSyncWarning() = default;

    // Does nothing once the warning was shown (or never needs to be).
    virtual void showNewSyncWarningOnce() = 0;
};
