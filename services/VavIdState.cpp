/*
 * Keeps one registration state per MAC and signals its changes. A check or a registration first
 * sets a busy state, then sends the request; the answer is mapped by afterQuery and stored through
 * finishRequest, which also notes whether the server answered a failed request. State changes go
 * through setRegistrationState, the one place that emits the signal.
 */
#include "services/VavIdState.h"

#include <chrono>

namespace {

QmlVavIdConstants::RegistrationState afterQuery(bool registered, INetworkRequest::NetworkError error)
{
    switch (error) {
    case INetworkRequest::NoError:
        return registered ? QmlVavIdConstants::Registered : QmlVavIdConstants::NotRegistered;
    case INetworkRequest::Failed:
        return QmlVavIdConstants::RequestFailed;
    }
    // Reached only by an error value outside the two cases above.
    return QmlVavIdConstants::Unknown;
}

} // namespace

VavIdState::VavIdState(std::chrono::milliseconds deadline)
    : requester_(std::chrono::seconds(30), VavIdNetworkCommunicator::kMaxReplyBytes, deadline)
    , communicator_(&requester_, qEnvironmentVariableIsSet("VAV_CONNECT_CHECK_VAV_ID_ON_STAGING"))
{
    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<QmlVavIdConstants::RegistrationState>();
}

VavIdState::~VavIdState() = default;

void VavIdState::checkIsRegistered(std::uint64_t mac)
{
    setRegistrationState(mac, QmlVavIdConstants::Checking);
    communicator_.isRegistered(mac, [this, mac](bool registered, INetworkRequest::NetworkError error) {
        finishRequest(mac, afterQuery(registered, error));
    });
}

void VavIdState::registerVav(std::uint64_t mac, QString email, QString deviceName, bool subscribedToMarketing)
{
    VavRegistration record;
    record.email = std::move(email);
    record.macAddress = mac;
    record.deviceName = std::move(deviceName);
    record.isProvidingUsageData = false;
    record.subscribedToMarketing = subscribedToMarketing;
    // Set before the call, because a record without MAC or e-mail fails inside it; set afterwards,
    // Registering would overwrite that RequestFailed.
    setRegistrationState(mac, QmlVavIdConstants::Registering);
    communicator_.registerVav(record, [this, mac](INetworkRequest::NetworkError error) {
        // The reply to a registration carries no answer to read, so `true` makes a request without
        // error count as Registered.
        finishRequest(mac, afterQuery(true, error));
    });
}

QmlVavIdConstants::RegistrationState VavIdState::registrationState(std::uint64_t mac)
{
    // Asking about a new MAC adds it as Unknown, which is why this method is not const.
    return states_.emplace(mac, QmlVavIdConstants::Unknown).first->second;
}

bool VavIdState::failureAnsweredByService(std::uint64_t mac) const
{
    return answeredFailures_.count(mac) != 0;
}

void VavIdState::finishRequest(std::uint64_t mac, QmlVavIdConstants::RegistrationState state)
{
    // Before the state goes out, so that whoever hears of a failure can
    // tell which kind it was.
    if (state == QmlVavIdConstants::RequestFailed && requester_.answeredByServer())
        answeredFailures_.insert(mac);
    else
        answeredFailures_.erase(mac);
    setRegistrationState(mac, state);
}

void VavIdState::setRegistrationState(std::uint64_t mac, QmlVavIdConstants::RegistrationState state)
{
    QmlVavIdConstants::RegistrationState& stored = states_.emplace(mac, QmlVavIdConstants::Unknown).first->second;
    // Setting the same state again emits nothing, and neither does setting Unknown for a new MAC.
    if (stored == state)
        return;
    // Stored before the signal, so a slot that calls registrationState gets the new value.
    stored = state;
    Q_EMIT registrationStateChanged(mac, state);
}
