#pragma once

#include "bridge/agents/AbstractControlAgentModel.h"

#include <vector>

// The built-in apps (presentation app, then keyboard mapper), fixed at
// construction. Does not own them. Follows each agent's signals: a user switch
// makes the chooser choose again; an activation change emits
// agentActiveChanged.
//
// GUI thread only.
class EmbeddedAgentModel : public AbstractControlAgentModel {
    Q_OBJECT
    Q_PROPERTY(bool hasActiveAgent READ hasActiveAgent NOTIFY agentActiveChanged)
    Q_PROPERTY(QString activeAgentName READ activeAgentName NOTIFY agentActiveChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1, // 257
        IconSourceRole,
        InactiveIconSourceRole,
        IsActiveRole,
        UserEnabledRole,
        HasOpenActionRole,
    };

    explicit EmbeddedAgentModel(std::vector<IVavControlAgent*> agents, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    IVavControlAgent* findAgent(const Predicate& predicate) const override;

    Q_INVOKABLE void setUserEnabled(int index, bool value) override;
    // The name of the first active built-in agent, else empty.
    Q_INVOKABLE QString activeAgentName() const;
    Q_INVOKABLE void doOpenActionAtIndex(int index);

Q_SIGNALS:
    void agentActiveChanged();

private:
    bool valid(int index) const { return index >= 0 && index < static_cast<int>(agents_.size()); }

    std::vector<IVavControlAgent*> agents_;
};
