/*
 * Builds the two requests to the device service and turns the replies into callbacks. Both use the
 * same address, the same token and the same text form of the MAC, so a device registered with one
 * is looked up under the same name with the other. A query is judged by its reply body as well as
 * by the network error, a registration by the network error alone. The host, base address and
 * requester come from the base class.
 */
#include "services/VavIdNetworkCommunicator.h"

#include "common/TextForms.h"
#include "services/JsonFields.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace {

const char kToken[] = "k3Tz-Qm9?b7Rw2Lx8v4c!Np-5jY6fUeG";

} // namespace

QString VavIdNetworkCommunicator::hostPrefix() const
{
    return QStringLiteral("devices");
}

const char* VavIdNetworkCommunicator::applicationToken()
{
    return kToken;
}

QString VavIdNetworkCommunicator::wireMacAddress(std::uint64_t mac)
{
    return QString::fromStdString(formatMacAddress(mac, "")).toUpper();
}

QByteArray VavIdNetworkCommunicator::registrationBody(const VavRegistration& record)
{
    QJsonObject body;
    body[QStringLiteral("appToken")] = QLatin1String(kToken);
    body[QStringLiteral("email")] = record.email;
    body[QStringLiteral("macAddress")] = wireMacAddress(record.macAddress);
    body[QStringLiteral("deviceName")] = record.deviceName;
    body[QStringLiteral("isProvidingUsageData")] = record.isProvidingUsageData;
    // The member changes its type: the text "marketing" when subscribed, the JSON value false when
    // not.
    body[QStringLiteral("mailingLists")] =
        record.subscribedToMarketing ? QJsonValue(QStringLiteral("marketing")) : QJsonValue(false);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

bool readRegistrationReply(const QByteArray& body, bool& registered)
{
    // {"count":2} gives registered true; {"count":0.5} and {"count":"3"} give false but still
    // count as valid answers. {} returns false and leaves `registered` untouched, as does a body
    // that is not a JSON object.
    const QJsonValue count = parseJsonObject(body).value(QStringLiteral("count"));
    if (count.isUndefined())
        return false;
    // Taken as an integer: a fraction below 1 is 0, anything but a number is 0.
    registered = count.isDouble() && count.toDouble() >= 1.0;
    return true;
}

void VavIdNetworkCommunicator::isRegistered(std::uint64_t mac,
                                            std::function<void(bool, INetworkRequest::NetworkError)> callback)
{
    // Joined as they are: the service reads the token unescaped.
    const QString url = baseUrl() + QStringLiteral("v2/devices") + QStringLiteral("?macAddress=") +
                        wireMacAddress(mac) + QStringLiteral("&appToken=") + QLatin1String(kToken);
    requester()->get(url.toStdString(), [callback = std::move(callback)](const std::string& body,
                                                                         INetworkRequest::NetworkError error) {
        if (!callback)
            return;
        if (error != INetworkRequest::NoError) {
            callback(false, error);
            return;
        }
        bool registered = false;
        // The size is tested first, so an oversized body is never parsed. Too large and no "count"
        // both end as Failed, although the request itself went through.
        if (body.size() > std::size_t(kMaxReplyBytes) ||
            !readRegistrationReply(QByteArray::fromStdString(body), registered)) {
            callback(false, INetworkRequest::Failed);
            return;
        }
        callback(registered, INetworkRequest::NoError);
    });
}

void VavIdNetworkCommunicator::registerVav(VavRegistration record,
                                           std::function<void(INetworkRequest::NetworkError)> callback)
{
    // The callback runs here before registerVav returns, so a caller has to have its own state
    // ready before calling.
    if (record.macAddress == 0 || record.email.isEmpty()) {
        if (callback)
            callback(INetworkRequest::Failed);
        return;
    }
    const QString url = baseUrl() + QStringLiteral("v2/devices");
    requester()->post(url.toStdString(), registrationBody(record).toStdString(),
                      [callback = std::move(callback)](const std::string&, INetworkRequest::NetworkError error) {
                          if (callback)
                              callback(error);
                      });
}
