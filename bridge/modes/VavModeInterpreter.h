#pragma once

#include "bridge/modes/VavModeRequester.h"

#include <QObject>

#include <vector>

class QHub;
class QVav;

// Applies stream modes to an armband: the registered requester with the
// highest priority for that armband wins (the earliest registered among
// equals; the base values win ties at 0) and all five of its settings are
// sent, never a mix.
//
// Modes are applied again whenever an armband connects: the armband forgets
// some of them across a reconnect, and wishes made while it was away must
// still reach it.
//
// GUI thread only.
class VavModeInterpreter : public QObject {
    Q_OBJECT

public:
    explicit VavModeInterpreter(QObject* parent = nullptr);
    ~VavModeInterpreter() override;

    // Appends; does not apply modes.
    void addRequester(VavModeRequester* requester);
    // Removes every entry of the requester; does not apply modes.
    void removeRequester(VavModeRequester* requester);
    bool isRegistered(const VavModeRequester* requester) const;

    // Applies modes to every armband of `hub` as it connects.
    void followConnections(QHub& hub);

public Q_SLOTS:
    // Nothing for a null or disconnected armband. A refused setting is
    // logged and ends the application there; it never reaches the caller.
    void applyModes(QVav* vav);

private:
    VavModeRequester defaults_;
    std::vector<VavModeRequester*> requesters_;
};
