/*
 * Presents a fixed list of agents to views as a flat, read-only list of rows, and passes row
 * actions on to the agent at that index. Changes come back by signal: setting a switch here
 * updates nothing in the model, and the agent's own userEnabledChanged starts the new choice of
 * agent and the repaint. The agents are held as plain pointers, so they must outlive their use
 * here.
 */
#include "bridge/agents/EmbeddedAgentModel.h"

#include "bridge/agents/IAppSensitivityDelegate.h"
#include "bridge/agents/IVavControlAgent.h"

EmbeddedAgentModel::EmbeddedAgentModel(std::vector<IVavControlAgent*> agents, QObject* parent)
    : AbstractControlAgentModel(parent)
    , agents_(std::move(agents))
{
    for (IVavControlAgent* agent : agents_) {
        // The delegate chooses first, so views that read the rows again afterwards see the outcome
        // of the new choice. Without a delegate only the rows are announced.
        connect(agent, &IVavControlAgent::userEnabledChanged, this, [this] {
            if (delegate())
                delegate()->refreshActiveAgent();
            announceAllRowsChanged();
        });
        connect(agent, &IVavControlAgent::activeChanged, this, [this] {
            Q_EMIT agentActiveChanged();
            announceAllRowsChanged();
        });
    }
}

int EmbeddedAgentModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent counts 0.
    return parent.isValid() ? 0 : static_cast<int>(agents_.size());
}

QVariant EmbeddedAgentModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !valid(index.row()))
        return QVariant();
    const IVavControlAgent& agent = *agents_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole:
        return agent.name();
    case IconSourceRole:
        return agent.iconSource();
    case InactiveIconSourceRole:
        return agent.inactiveIconSource();
    case IsActiveRole:
        return agent.isActive();
    case UserEnabledRole:
        return agent.userEnabled();
    case HasOpenActionRole:
        return agent.hasOpenAction();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> EmbeddedAgentModel::roleNames() const
{
    return {{NameRole, "name"},         {IconSourceRole, "iconSource"},
            {InactiveIconSourceRole, "inactiveIconSource"}, {IsActiveRole, "isActive"},
            {UserEnabledRole, "userEnabled"}, {HasOpenActionRole, "hasOpenAction"}};
}

IVavControlAgent* EmbeddedAgentModel::findAgent(const Predicate& predicate) const
{
    for (IVavControlAgent* agent : agents_) {
        if (predicate(*agent))
            return agent;
    }
    return nullptr;
}

void EmbeddedAgentModel::setUserEnabled(int index, bool value)
{
    // An index outside the list is ignored: with two agents, 0 and 1 pass, while -1 and 2 do
    // nothing.
    if (valid(index))
        agents_[static_cast<std::size_t>(index)]->setUserEnabled(value);
}

QString EmbeddedAgentModel::activeAgentName() const
{
    const IVavControlAgent* agent = findAgent([](const IVavControlAgent& a) { return a.isActive(); });
    return agent ? agent->name() : QString();
}

void EmbeddedAgentModel::doOpenActionAtIndex(int index)
{
    if (valid(index))
        agents_[static_cast<std::size_t>(index)]->doOpenAction();
}
