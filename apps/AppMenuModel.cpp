/*
 * Presents the controller's menu items to QML as rows and passes toggles back to them. Values are
 * read from the item at the moment a view asks, with nothing cached, so views learn of a change in
 * an item's state through refreshRow() or a reset. Items are plain pointers: each must stay alive
 * until a later setItems() has replaced the list.
 */
#include "apps/AppMenuModel.h"

#include "apps/IAppMenuItem.h"

AppMenuModel::AppMenuModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int AppMenuModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : items_.size();
}

QVariant AppMenuModel::data(const QModelIndex& index, int role) const
{
    const IAppMenuItem* item = index.isValid() ? itemAt(index.row()) : nullptr;
    if (item == nullptr)
        return QVariant();
    switch (role) {
    case NameRole:
        return item->name();
    case ImageSourceRole:
        return item->imageSource();
    case SectionTitleRole:
        return item->sectionTitle();
    case DisabledMessageRole:
        return item->disabledMessage();
    case CanActivateRole:
        return item->canActivate();
    case CanDeactivateRole:
        return item->canDeactivate();
    case IsActiveRole:
        return item->isActive();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> AppMenuModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {ImageSourceRole, "imageSource"},
        {SectionTitleRole, "sectionTitle"},
        {DisabledMessageRole, "disabledMessage"},
        {CanActivateRole, "canActivate"},
        {CanDeactivateRole, "canDeactivate"},
        {IsActiveRole, "isActive"},
    };
}

void AppMenuModel::setItems(const QList<IAppMenuItem*>& items)
{
    beginResetModel();
    // A list sharing its storage with items_ has the same content, so the copy is skipped; the
    // reset still makes the views read the rows again.
    if (!items.isSharedWith(items_))
        items_ = items;
    endResetModel();
}

IAppMenuItem* AppMenuModel::itemAt(int row) const
{
    return row >= 0 && row < items_.size() ? items_.at(row) : nullptr;
}

bool AppMenuModel::isActive(int row) const
{
    const IAppMenuItem* item = itemAt(row);
    return item != nullptr && item->isActive();
}

QString AppMenuModel::name(int row) const
{
    const IAppMenuItem* item = itemAt(row);
    return item != nullptr ? item->name() : QString();
}

bool AppMenuModel::toggle(int row)
{
    IAppMenuItem* item = itemAt(row);
    if (item == nullptr)
        return false;
    const bool acted = item->isActive() ? item->deactivate() : item->activate();
    if (acted)
        refreshRow(row);
    return acted;
}

void AppMenuModel::refreshRow(int row)
{
    // With no rows, -1 would otherwise yield the invalid range from 0 to -1.
    if (items_.isEmpty())
        return;
    if (row == -1) {
        // The empty role list means that any role may have changed; with 16 rows the range is 0 to
        // 15.
        Q_EMIT dataChanged(index(0), index(items_.size() - 1), {});
    } else if (row >= 0 && row < items_.size()) {
        Q_EMIT dataChanged(index(row), index(row), {});
    }
}
