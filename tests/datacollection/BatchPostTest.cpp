// Batches on the wire, through the real event poster to a loopback server;
// and recording that goes on while the service is away.

#include "bridge/hub/QVav.h"
#include "datacollection/ApplicationUuid.h"
#include "datacollection/CalibrationDataRecorder.h"
#include "datacollection/CollectorDataRecorder.h"
#include "datacollection/GuideDataRecorder.h"
#include "datacollection/QDataRecorder.h"
#include "services/Preferences.h"
#include "services/QmlViewTypeWidget.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/datacollection/DataCollectionTestApp.h"
#include "tests/datacollection/WriterTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <picojson.h>

namespace {

using datatest::recordTexts;

constexpr std::uint64_t kStart = 1700000000000000;

struct Armband {
    Armband()
        : vav(nullptr, bridgetest::FakeVavDevice::make(0x112233445566), vav::FirmwareVersion{1, 5, 19, 2})
    {
    }
    void emg(int count)
    {
        for (int i = 0; i < count; ++i)
            Q_EMIT vav.emgReceived(kStart + next++, QList<int8_t>{1, -2, 3, -4, 5, -6, 7, -8});
    }
    QVav vav;
    std::uint64_t next = 0;
};

class BatchPostTest : public ::testing::Test {
protected:
    BatchPostTest()
    {
        datatest::dataTestApp();
        Preferences::instance().setAllowDataCollection(true);
    }

    vavtest::LoopbackServer server;
    // Read when the recorder's poster is made.
    vavtest::ScopedEnv url{"VAV_CONNECT_SERVICES_URL", server.url().c_str()};
};

TEST_F(BatchPostTest, The3001stRecordPostsOneCompactSortedBatch)
{
    QmlViewTypeWidget window;
    auto* recorder = new GuideDataRecorder(&window, nullptr);
    Armband armband;
    recorder->setVav(&armband.vav);
    window.show();

    armband.emg(3000);
    armband.emg(1);
    ASSERT_TRUE(server.waitForRequests(1));
    const std::string request = server.requests().at(0);
    const std::string body = vavtest::bodyOf(request);
    EXPECT_THAT(request, ::testing::StartsWith("POST /event/ HTTP/1.1\r\n"));
    EXPECT_THAT(request, ::testing::HasSubstr("Content-Length: " + std::to_string(body.size()) + "\r\n"));

    // picojson writes members in byte order and compactly: the bytes as
    // received are what it writes again.
    picojson::value document;
    ASSERT_EQ(picojson::parse(document, body), "");
    EXPECT_EQ(document.serialize(), body);
    const auto records = recordTexts(body);
    ASSERT_EQ(records.size(), 3001u);
    EXPECT_EQ(records.front(),
              R"({"data":{"value":[1,-2,3,-4,5,-6,7,-8]},"eventName":"guide::Emg","timestamp":"1700000000000000"})");
    EXPECT_EQ(document.get("appId").get<std::string>(), "Vez Urezora");
    EXPECT_EQ(document.get("softwarePlatform").get<std::string>(), "Linux");
    EXPECT_EQ(document.get("softwareVersion").get<std::string>(), "1.0.1");
    EXPECT_EQ(document.get("uuid").get<std::string>(), loadApplicationUuid().toStdString());
    EXPECT_EQ(document.get("macAddress").get<std::string>(), "66-55-44-33-22-11");
    EXPECT_EQ(document.get("firmwareVersion").get<std::string>(), "1.5.19.2");
    EXPECT_EQ(document.get("sessionId").get<std::string>(), recorder->writer().sessionId());
}

// The service accepts but reads nothing, then refuses, then comes back: the
// main thread never waits for it, memory holds at most a batch per
// recorder, a field recording saves complete, and the next batch arrives.
TEST_F(BatchPostTest, RecordingGoesOnWhileTheServiceIsAway)
{
    QmlViewTypeWidget window;
    auto* guide = new GuideDataRecorder(&window, nullptr);
    auto* collector = new CollectorDataRecorder(&window, nullptr);
    Armband armband;
    guide->setVav(&armband.vav);
    collector->setVav(&armband.vav);
    window.show();

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    const auto recordFor = [&](int batches) {
        for (int b = 0; b < batches; ++b) {
            for (int i = 0; i < 3001; i += 500) {
                armband.emg(std::min(500, 3001 - i));
                QCoreApplication::processEvents();
            }
            EXPECT_LT(guide->writer().pendingMemoryBytes(), 3001u * 100u);
        }
    };

    server.command("hold");
    recordFor(3);
    server.command("answer close");
    server.command("release");
    recordFor(2);
    EXPECT_GT(ticks, 0) << "the main thread's timer kept firing";
    EXPECT_TRUE(guide->writer().isRecording());
    EXPECT_LT(collector->writer().pendingMemoryBytes(), 512u * 1024u);

    // Refused posts are gone, not retried: once the service answers again,
    // only new batches follow.
    ASSERT_TRUE(server.waitForRequests(5));
    server.command("answer 200");
    recordFor(1);
    ASSERT_TRUE(server.waitForRequests(6));
    EXPECT_EQ(server.requests().size(), 6u);
    for (const std::string& request : server.requests())
        EXPECT_EQ(recordTexts(vavtest::bodyOf(request)).size(), 3001u);

    QTemporaryDir results;
    const auto saved = datatest::saveAndWait(collector->writer(), results.path());
    ASSERT_TRUE(saved.ok) << saved.pathOrMessage.toStdString();
    QFile file(saved.pathOrMessage);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto records = recordTexts(file.readAll().toStdString());
    ASSERT_EQ(records.size(), 6u * 3001u);
    EXPECT_THAT(records.back(), ::testing::HasSubstr("\"timestamp\":\"" + std::to_string(kStart + 6 * 3001 - 1)));
}

} // namespace
