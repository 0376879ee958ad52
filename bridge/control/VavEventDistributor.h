#pragma once

#include <QObject>

#include <vector>

class VavEventRequester;

// Gives the armband's events to exactly one registered requester: the one with
// the highest priority, the earliest registered among equals. The old owner is
// always deactivated before the new one is activated.
//
// activate() and deactivate() may add or remove requesters or change their
// priorities. A nested arbitration only marks the choice stale; the outermost
// one then chooses again until the choice holds, so each change of owner is
// exactly one deactivate() and one activate(), and ownership is never granted
// to a requester that is no longer registered.
//
// GUI thread only.
class VavEventDistributor : public QObject {
    Q_OBJECT

public:
    // The process-wide distributor, built on first use.
    static VavEventDistributor& instance();

    // Tests build their own.
    explicit VavEventDistributor(QObject* parent = nullptr);
    ~VavEventDistributor() override;

    // Appends the requester (a second registration adds a second entry) and
    // arbitrates. Null is ignored.
    void addRequester(VavEventRequester* requester);
    // Removes every entry of the requester; if it owned the events it is
    // deactivated first. A requester that is not registered changes nothing.
    void removeRequester(VavEventRequester* requester);
    // Chooses the owner afresh; requesters call it when their priority changes.
    void arbitrate();

    VavEventRequester* owner() const { return owner_; }
    bool isRegistered(const VavEventRequester* requester) const;

private:
    VavEventRequester* chooseBest() const;
    void forgetDistributor(VavEventRequester* requester);

    std::vector<VavEventRequester*> requesters_;
    VavEventRequester* owner_ = nullptr;
    bool arbitrating_ = false;
    bool choiceStale_ = false;
};
