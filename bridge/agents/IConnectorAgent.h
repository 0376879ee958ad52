#pragma once

#include "bridge/agents/IVavControlAgent.h"

// A connector: an agent made from one script file. The connector manager
// moves its file (into the user's scripts directory) and marks connectors
// installed in developer mode; the script connector class implements both.
class IConnectorAgent : public IVavControlAgent {
    Q_OBJECT

public:
    explicit IConnectorAgent(QObject* parent = nullptr)
        : IVavControlAgent(parent)
    {
    }

    virtual void setFilePath(const QString& path) = 0;
    // Only a working connector keeps the flag (and then reports developerAgent).
    virtual void setDeveloperAgent(bool developer) = 0;

    // What a connector that is not working says of why, for its row in the
    // connector list: a sentence for the user, empty when there is nothing
    // to say. Set by whoever found out (the loader, or the manager for a
    // file it did not load).
    QString problem() const { return problem_; }
    void setProblem(const QString& problem) { problem_ = problem; }

private:
    QString problem_;
};
