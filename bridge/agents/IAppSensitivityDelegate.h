#pragma once

class IVavControlAgent;

// What the agent models tell the agent chooser.
class IAppSensitivityDelegate {
public:
    virtual ~IAppSensitivityDelegate() = default;
    // Choose the agent again for the current foreground application.
    virtual void refreshActiveAgent() = 0;
    // `agent` is about to leave its model (and may be destroyed right after).
    virtual void agentRemoved(IVavControlAgent* agent) = 0;
};
