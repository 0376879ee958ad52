#pragma once

#include "services/INetworkRequest.h"

#include <QObject>
#include <QString>

// What the clients of the maker's web services share: the requester they
// talk through (not owned) and the base URL of their service.
class NetworkCommunicator : public QObject {
    Q_OBJECT

public:
    NetworkCommunicator(INetworkRequest* requester, bool staging, QObject* parent = nullptr);

    // The first label of the service's built-in host; empty in the base.
    virtual QString hostPrefix() const;

    // The service's base, ending in "/": VAV_CONNECT_SERVICES_URL when it is
    // set, else "https://" and the built-in host, whose labels are
    // hostPrefix() (when not empty), "staging" (when staging) and the
    // maker's placeholder domain. Empty when the variable is malformed.
    QString baseUrl() const;

protected:
    INetworkRequest* requester() const { return requester_; }
    bool staging() const { return staging_; }

private:
    INetworkRequest* requester_;
    bool staging_;
};
