#pragma once

#include <QObject>

// The user's application-wide preferences that the control routing reads.
// Every value lives in the default QSettings at top level under the key that
// bears its name; nothing is cached, so each read sees the store as it is.
// The shell's preferences window adds the rest of the user's preferences.
//
// Main thread only.
class Preferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool allowFirstTimeAppHints READ allowFirstTimeAppHints WRITE setAllowFirstTimeAppHints NOTIFY
                   allowFirstTimeAppHintsChanged)
    Q_PROPERTY(bool developerMode READ developerMode WRITE setDeveloperMode NOTIFY developerModeChanged)

public:
    // The process-wide preferences, built on first use.
    static Preferences& instance();

    // Default true.
    bool allowFirstTimeAppHints() const;
    // Default false: installed connectors are copied into the user's scripts
    // directory. On, they are used from where they lie and never deleted.
    bool developerMode() const;

    // Store the value; emit the change signal only when it differs.
    void setAllowFirstTimeAppHints(bool value);
    void setDeveloperMode(bool value);

Q_SIGNALS:
    void allowFirstTimeAppHintsChanged();
    void developerModeChanged();

private:
    Preferences() = default;
};
