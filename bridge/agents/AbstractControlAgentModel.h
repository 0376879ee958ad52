#pragma once

#include <QAbstractListModel>
#include <QString>

#include <functional>

class IAppSensitivityDelegate;
class IVavControlAgent;

// Base of the two agent lists that the QML views show and the chooser
// searches. GUI thread only.
class AbstractControlAgentModel : public QAbstractListModel {
    Q_OBJECT

public:
    using Predicate = std::function<bool(const IVavControlAgent&)>;

    explicit AbstractControlAgentModel(QObject* parent = nullptr);

    // Set by the chooser, cleared again by its destructor; not owned.
    void setDelegate(IAppSensitivityDelegate* delegate) { delegate_ = delegate; }
    IAppSensitivityDelegate* delegate() const { return delegate_; }

    // The first agent in list order for which `predicate` holds, else null.
    virtual IVavControlAgent* findAgent(const Predicate& predicate) const = 0;

    Q_INVOKABLE virtual void setUserEnabled(int index, bool value) = 0;
    Q_INVOKABLE bool hasActiveAgent() const;

protected:
    // The list's data-changed notification over every row, with no role list.
    void announceAllRowsChanged();

private:
    IAppSensitivityDelegate* delegate_ = nullptr;
};

// A details address as the views and the first-time notice use it: read as
// user input; its text when that makes a valid http or https address, else
// empty (the address is opened from a tray click, so no other scheme, and no
// address without a host, passes).
QString normalisedDetailsUrl(const QString& detailsUrl);
