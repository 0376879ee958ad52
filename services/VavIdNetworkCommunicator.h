#pragma once

#include "services/NetworkCommunicator.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

// What is sent to register one armband.
struct VavRegistration {
    QString email;
    std::uint64_t macAddress = 0;
    QString deviceName;
    bool isProvidingUsageData = false;
    bool subscribedToMarketing = false;
};

// The device service's answer to "is this armband registered": false when it
// holds no "count"; else `registered` says whether the count is 1 or more.
bool readRegistrationReply(const QByteArray& body, bool& registered);

// The client of the maker's device service: asks whether an armband is
// registered, and registers one. Main thread only; callbacks come through
// the requester.
class VavIdNetworkCommunicator : public NetworkCommunicator {
    Q_OBJECT

public:
    // A reply over this many bytes counts as a failed request.
    static constexpr int kMaxReplyBytes = 64 * 1024;

    using NetworkCommunicator::NetworkCommunicator;

    QString hostPrefix() const override;

    // GET <base>v2/devices?macAddress=<MAC>&appToken=<token>; `registered` is
    // whether the answer's "count" is above 0. An answer without "count"
    // fails (error 1).
    void isRegistered(std::uint64_t mac,
                      std::function<void(bool registered, INetworkRequest::NetworkError)> callback);
    // POST <base>v2/devices with the record as JSON. A record without MAC or
    // e-mail fails at once (error 1) and sends nothing.
    void registerVav(VavRegistration record, std::function<void(INetworkRequest::NetworkError)> callback);

    // The application token sent with both requests.
    static const char* applicationToken();
    // The MAC as the service wants it: twelve upper-case hex digits, byte 0
    // first.
    static QString wireMacAddress(std::uint64_t mac);
    // The registration body, compact JSON.
    static QByteArray registrationBody(const VavRegistration& record);
};
