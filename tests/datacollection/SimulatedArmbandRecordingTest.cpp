// A recorder on a simulated armband's streams, through the real transport,
// hub and bridge, posting to a loopback service.

#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "datacollection/CalibrationDataRecorder.h"
#include "services/Preferences.h"
#include "services/QmlViewTypeWidget.h"
#include "tests/datacollection/DataCollectionTestApp.h"
#include "tests/datacollection/WriterTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <QCoreApplication>
#include <QPointer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <picojson.h>

#include <chrono>
#include <set>

namespace {

using namespace std::chrono_literals;

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(90s);

// False means the 90 s limit ran out before the condition held, so callers assert on the result.
bool pumpUntil(const std::function<bool()>& done)
{
    return datatest::waitFor(done, kWait);
}

TEST(SimulatedArmbandRecordingTest, StreamsOfAFollowedArmbandArriveAsOneBatch)
{
    datatest::dataTestApp();
    Preferences::instance().setAllowDataCollection(true);
    vavtest::LoopbackServer server;
    // The server has to exist first, since its URL goes into the variable, and the variable is set
    // before the hub and recorder are built.
    vavtest::ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    vavtest::SimulatedDongle dongle({"--armbands", "1"});

    QHub hub;
    QPointer<QVav> armband;
    // The pointer stays null until this signal arrives, so the getter passed to attachArmband
    // reads it afresh on each call. As a QPointer it also goes null if the armband object is
    // deleted.
    QObject::connect(&hub, &QHub::attached, &hub, [&](QVav& attached) { armband = &attached; });
    ASSERT_TRUE(vavtest::reachDongle(dongle, hub, kWait));
    ASSERT_TRUE(vavtest::attachArmband(hub, [&] { return armband.data(); }, kWait));

    // Declared after the hub, so it is destroyed first.
    QmlViewTypeWidget window;
    auto* recorder = new CalibrationDataRecorder(&window, &hub);
    recorder->setVav(armband);
    window.show();
    armband->setEmgMode(3); // raw EMG beside the IMU streams

    // Stopping here on a timeout keeps at(0) below from indexing an empty list. Only the first
    // request is examined.
    ASSERT_TRUE(pumpUntil([&] { return !server.requests().empty(); })) << "no batch arrived";
    window.hide();
    const std::string body = vavtest::bodyOf(server.requests().at(0));
    picojson::value document;
    // picojson returns its error text, so an empty string means the body parsed.
    ASSERT_EQ(picojson::parse(document, body), "");
    EXPECT_EQ(document.get("macAddress").get<std::string>(), dongle.armbandMacs().at(0));
    EXPECT_EQ(document.get("firmwareVersion").get<std::string>(), armband->firmwareVersionAsString().toStdString());

    const auto& records = document.get("data").get<picojson::array>();
    ASSERT_EQ(records.size(), 3001u);
    std::set<std::string> names;
    std::uint64_t previousEmg = 0;
    for (const picojson::value& record : records) {
        const std::string name = record.get("eventName").get<std::string>();
        names.insert(name);
        if (name == "calibration::Emg") {
            EXPECT_EQ(record.get("data").get("value").get<picojson::array>().size(), 8u);
            // The stamp travels as a JSON string; parsed this way it keeps all 64 bits, where a
            // JSON number read as a double is exact only up to 2^53.
            const std::uint64_t stamp = std::stoull(record.get("timestamp").get<std::string>());
            // Equal stamps pass: 1000, 1000, 1005 is accepted, 1000, 995 is not. Starting from 0
            // lets any first sample through.
            EXPECT_GE(stamp, previousEmg) << "EMG samples in arrival order";
            previousEmg = stamp;
        }
    }
    // Each of the four streams must appear at least once; other event names are allowed.
    EXPECT_THAT(names, ::testing::IsSupersetOf({"calibration::Emg", "calibration::Orientation",
                                                "calibration::Accelerometer", "calibration::Gyroscope"}));
}

} // namespace
