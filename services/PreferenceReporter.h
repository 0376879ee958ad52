#pragma once

#include <QObject>

class VezUrezoraUsageReporter;

// Turns preference state into usage events: reportVavPreferences and
// reportAppPreferences once at start-up (in that order, by the application),
// and from construction on the changes of the paired armbands' two overlay
// flags and of the quick-launch menu preference. The other preferences are
// reported by the preferences window and the application itself.
//
// Main thread only.
class PreferenceReporter : public QObject {
    Q_OBJECT

public:
    // `usageReporter` is not owned and must outlive this object.
    explicit PreferenceReporter(VezUrezoraUsageReporter* usageReporter, QObject* parent = nullptr);

    void reportAppPreferences();
    // Every paired armband's flags, keyed by its MAC text.
    void reportVavPreferences();

private:
    VezUrezoraUsageReporter* const usageReporter_;
};
