#pragma once

#include <QAbstractListModel>
#include <QList>

class IAppMenuItem;

// The quick-launch menu's rows for QML, in display order. The items belong to
// the controller; replacing the list resets the model as a whole.
// Main thread only.
class AppMenuModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        ImageSourceRole,
        SectionTitleRole,
        DisabledMessageRole,
        CanActivateRole,
        CanDeactivateRole,
        IsActiveRole,
    };

    explicit AppMenuModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setItems(const QList<IAppMenuItem*>& items);
    QList<IAppMenuItem*> items() const { return items_; }

    // False for a row out of range or without an item.
    bool isActive(int row) const;
    QString name(int row) const;
    // Activates an inactive row, deactivates an active one; refreshes the row
    // when that acted. False when nothing happened.
    bool toggle(int row);
    // Tells the views that the row's values may have changed; -1 for all rows.
    void refreshRow(int row);

private:
    IAppMenuItem* itemAt(int row) const;

    QList<IAppMenuItem*> items_;
};
