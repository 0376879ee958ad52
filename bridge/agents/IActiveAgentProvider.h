#pragma once

class IVavControlAgent;

// Names the agent that matches the foreground application, active or not.
class IActiveAgentProvider {
public:
    virtual ~IActiveAgentProvider() = default;
    virtual IVavControlAgent* activeAgent() = 0;
};
