#include "apps/AppListModel.h"

#include <QtQml>

#include <algorithm>

AppListModel::AppListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int AppListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AppListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || role != Qt::DisplayRole)
        return QVariant();
    return rows_[static_cast<std::size_t>(index.row())].first;
}

QHash<int, QByteArray> AppListModel::roleNames() const
{
    return {{Qt::DisplayRole, "displayName"}};
}

QString AppListModel::appId(int row) const
{
    if (row < 0 || row >= rowCount())
        return QString();
    return rows_[static_cast<std::size_t>(row)].second;
}

void AppListModel::setApplications(const std::vector<AppWindowRecord>& records)
{
    rows_.clear();
    rows_.emplace_back(QStringLiteral(" "), QString());
    for (const AppWindowRecord& record : records) {
        const QString name = QString::fromStdString(record.executableFileName);
        rows_.emplace_back(name, name);
    }
    // Case-insensitive first, then exact, so that names equal but for case
    // still end up with the identical ones side by side and "unique" below
    // leaves each name once (App, app, App would otherwise keep two Apps).
    std::stable_sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) {
        const QString la = a.first.toLower();
        const QString lb = b.first.toLower();
        if (la != lb)
            return la < lb;
        return a.first < b.first;
    });
    rows_.erase(std::unique(rows_.begin(), rows_.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                rows_.end());
}

void AppListModel::registerQmlType()
{
    qmlRegisterType<AppListModel>("com.virovov.qml", 1, 0, "AppListModel");
}
