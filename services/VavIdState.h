#pragma once

#include "services/NetworkRequester.h"
#include "services/QmlVavIdConstants.h"
#include "services/VavIdNetworkCommunicator.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <set>

// The registration state of each armband the guide has asked about, kept
// current through the device service. VAV_CONNECT_CHECK_VAV_ID_ON_STAGING
// (read once, at construction) sends every request to the staging host. A
// state change is announced once; setting the state it already has emits
// nothing. Main thread only.
class VavIdState : public QObject {
    Q_OBJECT

public:
    // `deadline`: the longest a request to the device service may take.
    explicit VavIdState(std::chrono::milliseconds deadline = NetworkRequester::kDeadline);
    ~VavIdState() override;

    // Checking, then Registered, NotRegistered or RequestFailed.
    void checkIsRegistered(std::uint64_t mac);
    // Registering, then Registered or RequestFailed (at once, without a
    // request, when the MAC is 0 or the e-mail is empty).
    void registerVav(std::uint64_t mac, QString email, QString deviceName, bool subscribedToMarketing);
    // Unknown for an armband never asked about.
    QmlVavIdConstants::RegistrationState registrationState(std::uint64_t mac);
    // Whether the service answered the armband's last failed request (with an
    // HTTP error, or a reply that could not be read) rather than not being
    // reached at all; false while its last request has not failed.
    bool failureAnsweredByService(std::uint64_t mac) const;

    const VavIdNetworkCommunicator& communicator() const { return communicator_; }

Q_SIGNALS:
    void registrationStateChanged(uint64_t macAddress, QmlVavIdConstants::RegistrationState state);

private:
    void setRegistrationState(std::uint64_t mac, QmlVavIdConstants::RegistrationState state);
    // Takes a request's outcome, from inside the requester's callback.
    void finishRequest(std::uint64_t mac, QmlVavIdConstants::RegistrationState state);

    NetworkRequester requester_;
    VavIdNetworkCommunicator communicator_;
    std::map<std::uint64_t, QmlVavIdConstants::RegistrationState> states_;
    // The armbands whose last failed request the service answered.
    std::set<std::uint64_t> answeredFailures_;
};
