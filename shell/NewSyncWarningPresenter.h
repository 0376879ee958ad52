#pragma once

#include "datacollection/INewSyncWarning.h"

#include <QPointer>
#include <QString>

#include <functional>

class NewSyncWarningWindow;

// A version as major.minor.patch; text that is not exactly three unsigned
// decimal numbers reads as 0.0.0.
struct StoredVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;

    static StoredVersion parse(const QString& text);
    bool isZero() const { return major == 0 && minor == 0 && patch == 0; }
    bool operator==(const StoredVersion& other) const
    {
        return major == other.major && minor == other.minor && patch == other.patch;
    }
    bool operator!=(const StoredVersion& other) const { return !(*this == other); }
};

// What bringing the settings of an older version up to date may do besides
// editing the settings themselves.
struct StoredVersionActions {
    std::function<void()> reloadConnectors;
    std::function<void()> loadScriptsDirectory;
    std::function<void()> switchOnStartAtLogin;
};

// Shows the window that explains the new sync gesture at most once per
// installation, and brings the settings of an earlier installation up to this
// version (which also decides whether the window is ever due). Main thread only.
class NewSyncWarningPresenter : public INewSyncWarning {
public:
    // `openGuide` is what the window's guide button does.
    explicit NewSyncWarningPresenter(std::function<void()> openGuide);
    ~NewSyncWarningPresenter() override;

    NewSyncWarningPresenter(const NewSyncWarningPresenter&) = delete;
    NewSyncWarningPresenter& operator=(const NewSyncWarningPresenter&) = delete;

    // Compares the stored "applicationVersion" with the running one and,
    // when they differ, runs what an upgrade from the stored one needs, then
    // stores the running version.
    static void runStoredVersionCheck(const StoredVersionActions& actions);

    void showNewSyncWarningOnce() override;
    NewSyncWarningWindow* window() const;
    // Deletes an open window at once (the event loop may be gone).
    void closeWindow();

private:
    std::function<void()> openGuide_;
    QPointer<NewSyncWarningWindow> window_;
};
