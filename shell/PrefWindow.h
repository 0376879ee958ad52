#pragma once

#include "services/QmlViewTypeWidget.h"

class PrefWindowWrapper;
class VezUrezoraUsageReporter;

// The "Preferences" window: one control per preference of Preferences. The
// QML itself reports the pointer and presentation changes to the usage
// reporter. Its QML loads on the first show, which fixes the window to the
// QML's size. Main thread only.
class PrefWindow : public QmlViewTypeWidget {
    Q_OBJECT

public:
    // `usageReporter` is not owned and must outlive the window; null: the
    // changes go unreported.
    explicit PrefWindow(VezUrezoraUsageReporter* usageReporter);

    PrefWindowWrapper& wrapper() const { return *wrapper_; }

    void showWindow();

private:
    PrefWindowWrapper* wrapper_;
};
