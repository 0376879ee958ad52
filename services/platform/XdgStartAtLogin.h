#pragma once

#include "services/IStartAtLogin.h"

// Start at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/vez-urezora.desktop ($HOME/.config when the
// variable is unset or empty). The location is looked up on every call.
class XdgStartAtLogin : public IStartAtLogin {
public:
    // `executablePath`: the program file; empty means the running program.
    explicit XdgStartAtLogin(QString executablePath = QString());

    bool startAtLoginEnabled() const override;
    void setStartAtLogin(bool on) override;
    QString quotedExecutablePath() const override;

    QString entryPath() const;

    // The Exec value for a command line given as one double-quoted argument,
    // with the Desktop Entry escapes: inside the quotes '"', '`', '$' and '\'
    // take a backslash, '%' is doubled, then the value's own escapes apply.
    static QString execValue(const QString& quotedArgument);
    // The inverse of execValue; an empty string when `value` is not exactly
    // one double-quoted argument.
    static QString quotedArgumentOfExec(const QString& value);

private:
    QString executablePath_;
};
