// The device service's answers as the registration client reads them, and
// the registration body it writes from the user's texts.
//
// The input is a ByteScript: the requester's error value (0 or 1), an e-mail
// and a device name, then the answer's body (the rest).
//
// Asserts besides "no crash": each request calls back once; an answer counts
// as success only when it came without error and is a JSON object with a
// "count" (as the strict reader of outside JSON takes it), and "registered"
// only then; the body sent is one valid JSON object
// that gives back the texts it was made from.
#include "fuzz/support/ByteScript.h"
#include "fuzz/support/Checks.h"
#include "fuzz/support/QtJsonLeaks.h"
#include "services/JsonFields.h"
#include "services/VavIdNetworkCommunicator.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <string>

namespace {

// Answers every request at once with the fuzzed body and error.
class ScriptedRequest : public INetworkRequest {
public:
    std::string body;
    NetworkError error = NoError;

    void get(const std::string&, std::function<void(const std::string&, NetworkError)> callback) override
    {
        callback(body, error);
    }
    void post(const std::string&, const std::string& sent, std::function<void(const std::string&, NetworkError)> callback) override
    {
        posted = sent;
        callback(body, error);
    }
    std::string posted;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzinput::ByteScript script(data, size);
    ScriptedRequest request;
    request.error = script.number<int>(0, 1) == 0 ? INetworkRequest::NoError : INetworkRequest::Failed;
    const std::string email = script.text(255);
    const std::string name = script.text(255);
    request.body = script.rest();

    VavIdNetworkCommunicator communicator(&request, false);
    int calls = 0;
    communicator.isRegistered(0x00C0FFEE0001, [&](bool registered, INetworkRequest::NetworkError error) {
        ++calls;
        // What the strict reader of outside JSON takes (its own tests cover that).
        const QJsonObject reply = parseJsonObject(QByteArray::fromStdString(request.body));
        const bool answered = request.error == INetworkRequest::NoError && request.body.size() <= 64 * 1024 &&
                              reply.contains(QStringLiteral("count"));
        fuzzcheck::require((error == INetworkRequest::NoError) == answered, "success without a count, or the reverse",
                           request.body);
        fuzzcheck::require(!registered || answered, "registered without an answer", request.body);
    });
    fuzzcheck::require(calls == 1, "the query did not call back once");

    VavRegistration record;
    record.email = QString::fromStdString(email);
    record.macAddress = 0x00C0FFEE0001;
    record.deviceName = QString::fromStdString(name);
    calls = 0;
    communicator.registerVav(record, [&](INetworkRequest::NetworkError error) {
        ++calls;
        // A record without e-mail is refused before sending.
        const auto expected = record.email.isEmpty() ? INetworkRequest::Failed : request.error;
        fuzzcheck::require(error == expected, "the registration's error is not the request's");
    });
    fuzzcheck::require(calls == 1, "the registration did not call back once");
    if (record.email.isEmpty()) {
        fuzzcheck::require(request.posted.empty(), "a registration without e-mail was sent");
        return 0;
    }
    fuzzcheck::require(fuzzcheck::isValidJson(request.posted), "the body is not JSON", request.posted);
    fuzzcheck::require(fuzzcheck::isValidUtf8(request.posted), "the body is not UTF-8", request.posted);
    const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(request.posted)).object();
    fuzzcheck::require(sent.value(QStringLiteral("email")).toString() == record.email &&
                           sent.value(QStringLiteral("deviceName")).toString() == record.deviceName,
                       "the body does not give back its texts", request.posted);
    return 0;
}
