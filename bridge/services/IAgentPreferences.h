#pragma once

// The two user preferences the control-agent manager reads; the shell's
// preferences implement it. Read at the moment of use, never cached.
class IAgentPreferences {
public:
    virtual ~IAgentPreferences() = default;
    // On: connectors are used from where they lie and never deleted; off
    // (the default): they are copied into the user's scripts directory.
    virtual bool developerMode() const = 0;
    // Whether the tray may show the first-time notice of a supported program.
    virtual bool allowFirstTimeAppHints() const = 0;
};
