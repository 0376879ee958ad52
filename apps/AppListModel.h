#pragma once

#include "apps/AppWindowRecord.h"

#include <QAbstractListModel>
#include <QString>

#include <utility>
#include <vector>

// The running applications the keyboard mapper offers for an exported
// connector: a blank row first, then one row per executable, sorted without
// regard to case. The display name is the executable's file name, and so is
// the application id that QML asks for when exporting.
class AppListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit AppListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "" for a row out of range.
    Q_INVOKABLE QString appId(int row) const;

    // Refills the model without reset signals: it is filled before QML sees
    // it.
    void setApplications(const std::vector<AppWindowRecord>& records);

    // Module "com.virovov.qml" 1.0, type "AppListModel"; part of
    // registerAppsQmlTypes().
    static void registerQmlType();

private:
    // (display name, application id)
    std::vector<std::pair<QString, QString>> rows_;
};
