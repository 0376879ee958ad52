#pragma once

#include <vector>

class VavEventDistributor;

// Mixed into everything that competes for the armband's events (control-agent
// manager, mouse app, on-screen keyboard, app menu, guide). The distributor
// grants ownership to the registered requester with the highest priority.
//
// A requester leaves every distributor it is registered with when it is
// destroyed, so no distributor is left asking a dead object for its priority.
// Derived classes whose deactivate() matters remove themselves in their own
// destructor, while their overrides still run.
class VavEventRequester {
public:
    VavEventRequester() = default;
    virtual ~VavEventRequester();

    VavEventRequester(const VavEventRequester&) = delete;
    VavEventRequester& operator=(const VavEventRequester&) = delete;

    virtual int priority() const;
    virtual void activate();
    virtual void deactivate();

    // True while this requester owns the armband's events. Written only by the
    // distributor, just before it calls activate() or deactivate().
    bool isActive() const { return active_; }

private:
    friend class VavEventDistributor;

    bool active_ = false;
    std::vector<VavEventDistributor*> distributors_;
};
