/*
 * Shared behaviour for the agent lists, built on what a subclass supplies: the activity check
 * searches through its findAgent(), the change notice spans its rows.
 */
#include "bridge/agents/AbstractControlAgentModel.h"

#include "bridge/agents/IVavControlAgent.h"

#include <QUrl>

AbstractControlAgentModel::AbstractControlAgentModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

bool AbstractControlAgentModel::hasActiveAgent() const
{
    return findAgent([](const IVavControlAgent& agent) { return agent.isActive(); }) != nullptr;
}

void AbstractControlAgentModel::announceAllRowsChanged()
{
    const int rows = rowCount();
    // An empty list has no first or last row to name.
    if (rows > 0)
        Q_EMIT dataChanged(index(0), index(rows - 1));
}

QString normalisedDetailsUrl(const QString& detailsUrl)
{
    // A host typed without a scheme gets http here and so can pass the check below.
    const QUrl url = QUrl::fromUserInput(detailsUrl);
    if (!url.isValid())
        return QString();
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return QString();
    return url.toString();
}
