#pragma once

#include <QString>

// Whether the program starts when the user logs in. The Linux layer keeps an
// XDG autostart entry; tests give a double.
class IStartAtLogin
{
public:
    virtual ~IStartAtLogin() = default;

    // On only when the entry starts this very program (quotedExecutablePath()).
    virtual bool startAtLoginEnabled() const = 0;
    // Failures are silent: the next read tells what took effect.
    virtual void setStartAtLogin(bool on) = 0;
    // The program file's full path in double quotation marks.
    virtual QString quotedExecutablePath() const = 0;
};
