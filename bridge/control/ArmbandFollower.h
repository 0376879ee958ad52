#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <vector>

class QVav;

// Base of everything that follows one armband. A derived class connects the
// followed armband's signals in connectVavSignals() and keeps each connection
// with storeConnection(); setVav() cuts them all whenever the followed armband
// changes (also to the same one), so a follower never acts on two armbands.
// Followers usually connect ActiveOrvs::preferredVavChanged to setVav.
//
// GUI thread only.
class ArmbandFollower : public QObject {
    Q_OBJECT

public:
    explicit ArmbandFollower(QObject* parent = nullptr);
    // Cuts every stored connection.
    ~ArmbandFollower() override;

    // Null when none is followed or the followed QVav was destroyed.
    QVav* vav() const;

public Q_SLOTS:
    virtual void setVav(QVav* vav);

protected:
    // Connects the followed armband's signals; the base connects nothing.
    virtual void connectVavSignals();
    void storeConnection(const QMetaObject::Connection& connection);

private:
    void disconnectAll();

    QPointer<QVav> vav_;
    std::vector<QMetaObject::Connection> connections_;
};
