// The training-data document, its metadata, the request that carries it and
// where that request goes.

#include "hub/training/HttpRequest.h"
#include "hub/training/ServiceEndpoint.h"
#include "hub/training/TrainingDataset.h"
#include "tests/hub/training/TrainingFixtures.h"
#include "tests/hub/training/TrainingText.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

using namespace zizidu::training;
using namespace trainingtest;
using namespace std::chrono_literals;

namespace {

struct ApiOutcome {
    zizidu_result_t result;
    std::string message;
};

// The pointers go to the C function unchanged, so a test can pass null for either. The message is
// copied before the error details are freed.
ApiOutcome addMetadata(TrainingDataset& dataset, const char* name, const char* value)
{
    zizidu_error_details_t error = nullptr;
    const zizidu_result_t result = zizidu_training_data_add_metadata(dataset.handle(), name, value, &error);
    ApiOutcome outcome{result, error ? zizidu_error_cstring(error) : ""};
    zizidu_free_error_details(error);
    return outcome;
}

class TrainingDocumentTest : public ::testing::Test {
protected:
    ConnectedArmband armband;
    // Declared after `armband` because it is built on that session: the armband is constructed
    // first and destroyed last. The clock reads 1, earlier than the stamps that fillDataset gives,
    // so its records count.
    TrainingDataset dataset{armband.session, fakeClock(300ms)};
};

TEST_F(TrainingDocumentTest, DocumentIsCompactSortedAndHoldsEveryRecordInGatheringOrder)
{
    fillDataset(dataset, structuredPose);
    const std::string document = dataset.buildDocument();

    // The id differs for each document, so it is read back from the text and put into the expected
    // document; only its form can be checked on its own.
    const std::string id = sessionIdOf(document);
    EXPECT_TRUE(isVersion4Uuid(id)) << id;
    EXPECT_EQ(document, expectedDocument(structuredPose, "1.5.111.7", "00-00-5e-00-53-05", id, {}));

    std::size_t poseRecords = 0;
    std::size_t vectorRecords = 0;
    // The search text is 22 characters long, so at + 22 is where the rest of the event name
    // begins, and 14 is the length of "CurrentGesture". Stepping `at` by one keeps find from
    // returning the same place again.
    for (std::size_t at = 0; (at = document.find("\"eventName\":\"trainer::", at)) != std::string::npos; ++at)
        ++(document.compare(at + 22, 14, "CurrentGesture") == 0 ? poseRecords : vectorRecords);
    EXPECT_EQ(poseRecords, 5u);
    EXPECT_EQ(vectorRecords, 500u);

    // A new session id for each document.
    EXPECT_NE(sessionIdOf(dataset.buildDocument()), id);
}

TEST_F(TrainingDocumentTest, MetadataIsWrittenInNameOrderAndReplacesFixedMembers)
{
    fillDataset(dataset, structuredPose);
    ASSERT_EQ(addMetadata(dataset, "uuid", "first").result, zizidu_success);
    ASSERT_EQ(addMetadata(dataset, "uuid", "0c9f").result, zizidu_success) << "a later value replaces";
    ASSERT_EQ(addMetadata(dataset, "appId", "com.virovov.trainer").result, zizidu_success);
    ASSERT_EQ(addMetadata(dataset, "softwarePlatform", "Plan 9").result, zizidu_success);
    // An empty value is still a value: it replaces the armband's address with an empty string
    // instead of leaving the fixed member in place.
    ASSERT_EQ(addMetadata(dataset, "macAddress", "").result, zizidu_success);

    const std::string document = dataset.buildDocument();
    // The names were added as uuid, appId, softwarePlatform, macAddress, so the order expected
    // here can only come from sorting.
    EXPECT_EQ(document, expectedDocument(structuredPose, "1.5.111.7", "00-00-5e-00-53-05", sessionIdOf(document),
                                         {{"appId", "com.virovov.trainer"},
                                          {"macAddress", ""},
                                          {"softwarePlatform", "Plan 9"},
                                          {"uuid", "0c9f"}}));
}

TEST_F(TrainingDocumentTest, MetadataLengthLimits)
{
    struct Case {
        std::size_t nameLength;
        std::size_t valueLength;
        zizidu_result_t result;
        const char* message;
    };
    // The limits are inclusive: 80 characters for a name and 255 for a value. The row with 5000
    // for both shows that the name is checked first, and the last row that an empty name and value
    // are accepted.
    const Case cases[] = {
        {80, 255, zizidu_success, ""},
        {81, 1, zizidu_error_invalid_argument, "name exceeds maximum length"},
        {1, 256, zizidu_error_invalid_argument, "value exceeds maximum length"},
        {5000, 5000, zizidu_error_invalid_argument, "name exceeds maximum length"},
        {0, 0, zizidu_success, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name " + std::to_string(c.nameLength) + ", value " + std::to_string(c.valueLength));
        const std::string name(c.nameLength, 'n');
        const std::string value(c.valueLength, 'v');
        const ApiOutcome outcome = addMetadata(dataset, name.c_str(), value.c_str());
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.message, c.message);
        // Each row's name has a length of its own, so an entry stored by an earlier row cannot be
        // mistaken for this one. A refused pair must leave nothing behind.
        EXPECT_EQ(dataset.metadata().count(name), c.result == zizidu_success ? 1u : 0u);
    }
    EXPECT_EQ(addMetadata(dataset, nullptr, "v").result, zizidu_error_invalid_argument);
    EXPECT_EQ(addMetadata(dataset, "n", nullptr).result, zizidu_error_invalid_argument);
}

TEST_F(TrainingDocumentTest, NoDocumentUntilEveryPoseHoldsItsHundredVectors)
{
    // Uses up the 500 records it queues, a hundred for each pose. The new gathering of pose 3
    // therefore finds an empty inbox and fails when its 300 ms are over.
    fillDataset(dataset, structuredPose);
    // Gathering wave out anew and failing empties it.
    EXPECT_THROW(dataset.gatherPoseSamples(3, nullptr, nullptr), std::runtime_error);
    try {
        dataset.buildDocument();
        // Reached only if buildDocument returns; without it the test would pass when nothing is
        // thrown.
        ADD_FAILURE() << "a document without wave out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid number of samples in collected sensor data: 0");
    }
}

TEST(ServiceEndpointTest, ServicesUrlGivesHostPortAndHostLine)
{
    struct Case {
        const char* url;
        const char* host;
        const char* service;
        const char* hostHeader;
    };
    // Without a port the service is the scheme's name. A given port 80 is kept as the service but
    // left out of the host line, being the default for http. The brackets of an IPv6 address are
    // dropped for the host and kept in the host line.
    const Case cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1", "8080", "127.0.0.1:8080"},
        {"http://services.example", "services.example", "http", "services.example"},
        {"http://services.example:80/", "services.example", "80", "services.example"},
        {"HTTP://[::1]:9000", "::1", "9000", "[::1]:9000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const ServiceEndpoint endpoint = ServiceEndpoint::fromUrl(c.url);
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.service, c.service);
        EXPECT_EQ(endpoint.hostHeader, c.hostHeader);
    }
    // Ports 0 and 65536 lie just outside the range 1 to 65535. A lone trailing slash is accepted
    // in the table above, but a longer path is not.
    for (const char* bad : {"https://services.example", "http://", "http://host/path", "http://host:0",
                            "http://host:65536", "http://host:web", "http://user@host", "services.example"}) {
        SCOPED_TRACE(bad);
        try {
            ServiceEndpoint::fromUrl(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("VAV_CONNECT_SERVICES_URL must have the form http://host[:port], not \"") + bad +
                          "\"");
        }
    }
    EXPECT_TRUE(ServiceEndpoint::isPlaceholder("device-data.vez-urezora.invalid"));
    // Letter case and a trailing dot do not matter, but `invalid` has to be the last label of the
    // name: as the first label it is an ordinary host.
    EXPECT_TRUE(ServiceEndpoint::isPlaceholder("X.INVALID."));
    EXPECT_FALSE(ServiceEndpoint::isPlaceholder("invalid.example"));
}

// The shell's clients speak https too; the event and training posts do not
// (the table above).
TEST(ServiceEndpointTest, HttpsWhereTheClientAcceptsIt)
{
    using Schemes = ServiceEndpoint::Schemes;
    // The base drops a port only when it is the default of its own scheme: 443 goes for https and
    // 80 for http, while 80 on https stays. The service keeps the port as given in either case.
    const struct {
        const char* url;
        const char* service;
        const char* base;
    } cases[] = {
        {"https://services.example", "https", "https://services.example"},
        {"HTTPS://services.example:443/", "443", "https://services.example"},
        {"https://127.0.0.1:8443", "8443", "https://127.0.0.1:8443"},
        {"http://127.0.0.1:80", "80", "http://127.0.0.1"},
        {"https://[::1]:80", "80", "https://[::1]:80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The wider set of schemes has to be asked for; called with the URL alone, fromUrl refuses
        // https.
        const ServiceEndpoint endpoint = ServiceEndpoint::fromUrl(c.url, Schemes::HttpOrHttps);
        EXPECT_EQ(endpoint.service, c.service);
        EXPECT_EQ(endpoint.base(), c.base);
    }
    EXPECT_THROW(ServiceEndpoint::fromUrl("ftp://services.example", Schemes::HttpOrHttps), std::runtime_error);
    EXPECT_THROW(ServiceEndpoint::fromUrl("https:/services.example", Schemes::HttpOrHttps), std::runtime_error);
}

TEST(HttpRequestTest, RequestFormWithAndWithoutBody)
{
    HttpRequest request;
    request.endpoint = ServiceEndpoint::fromUrl("http://127.0.0.1:8080");
    request.path = "/event/";
    request.contentType = "application/json";
    request.body = std::string(1234, 'x');
    // The method is not set anywhere: a body makes the request a POST, and its 1234 characters
    // give the Content-Length.
    EXPECT_EQ(request.text(), "POST /event/ HTTP/1.1\r\n"
                              "Host: 127.0.0.1:8080\r\n"
                              "Connection: close\r\n"
                              "Content-Type: application/json\r\n"
                              "Content-Length: 1234\r\n"
                              "\r\n" +
                                  request.body);
    // With an empty body the request turns into a GET, and both content lines disappear even
    // though contentType is still set.
    request.body.clear();
    EXPECT_EQ(request.text(), "GET /event/ HTTP/1.1\r\n"
                              "Host: 127.0.0.1:8080\r\n"
                              "Connection: close\r\n"
                              "\r\n");
}

} // namespace
