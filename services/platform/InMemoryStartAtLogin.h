#pragma once

#include "services/IStartAtLogin.h"

// A start-at-login switch that lives only in memory, for tests of what
// stands on it.
class InMemoryStartAtLogin : public IStartAtLogin {
public:
    bool startAtLoginEnabled() const override { return enabled; }
    void setStartAtLogin(bool on) override
    {
        enabled = on;
        ++writes;
    }
    QString quotedExecutablePath() const override { return QStringLiteral("\"/opt/vez-urezora/vez-urezora\""); }

    bool enabled = false;
    int writes = 0;
};
