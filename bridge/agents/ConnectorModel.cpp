/*
 * Keeps the connector agents in one ordered vector and presents them as a flat Qt list, so a row
 * number is also the vector index. Reads check that index first and then ask the agent itself, so
 * nothing is cached here. Changes to the list are bracketed by Qt's begin and end calls or
 * followed by a change announcement, and the delegate, when there is one, is told so that it can
 * drop an agent or choose again. An agent leaves the list before it is destroyed.
 */
#include "bridge/agents/ConnectorModel.h"

#include "bridge/agents/IAppSensitivityDelegate.h"
#include "bridge/agents/IConnectorAgent.h"

#include <QFileInfo>

ConnectorModel::ConnectorModel(QObject* parent)
    : AbstractControlAgentModel(parent)
{
}

// Defined here, where IConnectorAgent is complete: the header only forward-declares it, and
// destroying the vector of unique_ptr needs the full type.
ConnectorModel::~ConnectorModel() = default;

int ConnectorModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows have no children in a flat list.
    return parent.isValid() ? 0 : count();
}

QVariant ConnectorModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !valid(index.row()))
        return QVariant();
    const IConnectorAgent& agent = *agents_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole:
        return agent.name();
    case DetailsUrlRole:
        return normalisedDetailsUrl(agent.detailsUrl());
    case FileDirectoryRole:
        return QFileInfo(agent.filePath()).absolutePath();
    case UserEnabledRole:
        return agent.userEnabled();
    case FunctioningRole:
        return agent.functioning();
    case DeveloperAgentRole:
        return agent.developerAgent();
    case ScriptAgentRole:
        return agent.scriptAgent();
    case ReorderableRole:
        return isReorderableAtIndex(index.row());
    case StatusTextRole:
        return statusTextAt(index.row());
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ConnectorModel::roleNames() const
{
    return {{NameRole, "name"},
            {DetailsUrlRole, "detailsUrl"},
            {FileDirectoryRole, "fileDirectory"},
            {UserEnabledRole, "userEnabled"},
            {FunctioningRole, "functioning"},
            {DeveloperAgentRole, "developerAgent"},
            {ScriptAgentRole, "scriptAgent"},
            {ReorderableRole, "reorderable"},
            {StatusTextRole, "statusText"}};
}

QString ConnectorModel::statusTextAt(int index) const
{
    const IConnectorAgent* agent = agentAt(index);
    if (!agent)
        return QString();
    if (agent->functioning())
        return QFileInfo(agent->filePath()).absolutePath();
    // A script's error may run over lines; the row has one.
    const QString problem = agent->problem().simplified();
    return problem.isEmpty() ? QStringLiteral("Not working") : problem;
}

// Gives the first match in row order, so the user's order decides between several matching agents.
// The model keeps ownership of the result.
IVavControlAgent* ConnectorModel::findAgent(const Predicate& predicate) const
{
    for (const auto& agent : agents_) {
        if (predicate(*agent))
            return agent.get();
    }
    return nullptr;
}

IConnectorAgent* ConnectorModel::agentAt(int index) const
{
    return valid(index) ? agents_[static_cast<std::size_t>(index)].get() : nullptr;
}

void ConnectorModel::insertRow(std::unique_ptr<IConnectorAgent> agent, int index)
{
    // With three rows, both -1 and 7 become 3, which appends. The clamp must come before
    // beginInsertRows, which announces the final row.
    if (index < 0 || index > count())
        index = count();
    beginInsertRows(QModelIndex(), index, index);
    agents_.insert(agents_.begin() + index, std::move(agent));
    endInsertRows();
    // Only after endInsertRows, so the delegate chooses from a list that already holds the new
    // agent.
    if (delegate())
        delegate()->refreshActiveAgent();
}

void ConnectorModel::addAgent(std::unique_ptr<IConnectorAgent> agent, int index)
{
    // A null agent is dropped here, because the loops over agents_ and data() dereference entries
    // unchecked.
    if (agent)
        insertRow(std::move(agent), index);
}

void ConnectorModel::replaceAt(std::unique_ptr<IConnectorAgent> agent, int index)
{
    if (!agent || !valid(index))
        return;
    auto& slot = agents_[static_cast<std::size_t>(index)];
    // While the old agent is still alive and in its row, so the delegate can let go of the pointer
    // before it dangles.
    if (delegate())
        delegate()->agentRemoved(slot.get());
    std::unique_ptr<IConnectorAgent> old = std::move(slot);
    slot = std::move(agent);
    // The slot already holds the new agent, so anything the old one's destruction sets off finds a
    // usable row.
    old.reset();
    announceAllRowsChanged();
    if (delegate())
        delegate()->refreshActiveAgent();
}

void ConnectorModel::removeAt(int index)
{
    if (!valid(index))
        return;
    if (delegate())
        delegate()->agentRemoved(agents_[static_cast<std::size_t>(index)].get());
    beginRemoveRows(QModelIndex(), index, index);
    std::unique_ptr<IConnectorAgent> old = std::move(agents_[static_cast<std::size_t>(index)]);
    agents_.erase(agents_.begin() + index);
    endRemoveRows();
    // Destroyed only once the row is gone and views have been told, so no view can reach a dying
    // agent through the model.
    old.reset();
}

QString ConnectorModel::nameAt(int index) const
{
    return valid(index) ? agentAt(index)->name() : QString();
}

QString ConnectorModel::identifierAt(int index) const
{
    return valid(index) ? agentAt(index)->identifier() : QString();
}

QString ConnectorModel::filePathAt(int index) const
{
    return valid(index) ? agentAt(index)->filePath() : QString();
}

bool ConnectorModel::functioningAt(int index) const
{
    return valid(index) && agentAt(index)->functioning();
}

bool ConnectorModel::developerAgentAt(int index) const
{
    return valid(index) && agentAt(index)->developerAgent();
}

bool ConnectorModel::scriptAgentAt(int index) const
{
    return valid(index) && agentAt(index)->scriptAgent();
}

// One entry per row in row order, duplicates and empty paths included; ControlAgentManager stores
// this list after a move.
QStringList ConnectorModel::filePaths() const
{
    QStringList paths;
    for (const auto& agent : agents_)
        paths << agent->filePath();
    return paths;
}

QStringList ConnectorModel::fileNames() const
{
    QStringList names;
    for (const auto& agent : agents_)
        names << QFileInfo(agent->filePath()).fileName();
    return names;
}

void ConnectorModel::setUserEnabled(int index, bool value)
{
    if (!valid(index))
        return;
    agentAt(index)->setUserEnabled(value);
    // The delegate chooses before the rows are announced, so views that re-read them see the state
    // after that choice.
    if (delegate())
        delegate()->refreshActiveAgent();
    announceAllRowsChanged();
}

void ConnectorModel::move(int from, int to)
{
    if (!valid(from) || !valid(to) || !scriptAgentAt(from) || !scriptAgentAt(to))
        return;
    // Announced as a removal and an insertion. The delegate gets no agentRemoved, since the agent
    // itself survives.
    beginRemoveRows(QModelIndex(), from, from);
    std::unique_ptr<IConnectorAgent> agent = std::move(agents_[static_cast<std::size_t>(from)]);
    agents_.erase(agents_.begin() + from);
    endRemoveRows();
    // `to` counts rows after the removal: with A, B, C, move(0, 2) leaves B, C and inserts at 2,
    // giving B, C, A. A valid `to` is at most the shortened count, so it is never clamped.
    insertRow(std::move(agent), to);
    // Last, so listeners that read filePaths() get the finished order.
    Q_EMIT orderChanged();
}

bool ConnectorModel::isReorderableAtIndex(int index) const
{
    return scriptAgentAt(index);
}
