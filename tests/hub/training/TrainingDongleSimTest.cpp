// Training end to end: the whole hub on the real dongle transport, opened on
// the simulated dongle's pseudo-terminal. Feature vectors stream from the
// simulated armband into a gathering, and the trained model travels back to
// it in chunks; the armband reports the block it assembled.

#include "hub/Hub.h"
#include "hub/training/ClassifierTraining.h"
#include "hub/training/TrainingApi.h"
#include "hub/training/TrainingDataset.h"
#include "tests/hub/support/EventCollector.h"
#include "tests/hub/training/TrainingFixtures.h"
#include "tests/support/Eventually.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace zizidu;
using namespace zizidu::training;
using namespace std::chrono_literals;
using hubtest::EventCollector;
using vavtest::SimulatedDongle;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = 30s;

// The MODEL line of the simulator for a block: lower-case hex bytes
// separated by single spaces.
std::string modelLine(const std::uint8_t* model)
{
    std::string line = "MODEL 0";
    char byte[4];
    for (std::size_t i = 0; i < kModelSize; ++i) {
        std::snprintf(byte, sizeof byte, " %02x", model[i]);
        line += byte;
    }
    return line;
}

struct ApiOutcome {
    zizidu_result_t result;
    std::string message;
};

ApiOutcome upload(ArmbandSession& vav, std::uint32_t index, const std::uint8_t* model)
{
    zizidu_error_details_t error = nullptr;
    const zizidu_result_t result =
        zizidu_upload_custom_classifier(vav.handle(), index, const_cast<std::uint8_t*>(model), &error);
    ApiOutcome outcome{result, error ? zizidu_error_cstring(error) : ""};
    zizidu_free_error_details(error);
    return outcome;
}

std::atomic<unsigned> g_progressCalls{0};

void countProgress(void*, std::uint8_t, std::uint32_t)
{
    ++g_progressCalls;
}

class TrainingDongleSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dongle.emplace(std::vector<std::string>{"--armbands", "1"});
        Hub::Options options;
        options.host.kind = HostChoice::Kind::DonglePort;
        options.host.port = dongle->port();
        hub = std::make_unique<Hub>("", std::move(options));
        collector = std::make_unique<EventCollector>(*hub);
        ASSERT_GE(collector->waitForType(zizidu_event_dongle_connected, 0, kWait), 0);
        hub->pairAny(1);
        const long connected = collector->waitForType(zizidu_event_connected, 0, kWait);
        ASSERT_GE(connected, 0);
        vav = ArmbandSession::fromHandle(collector->events().at(std::size_t(connected)).vav());
        // Feature vectors, 50 a second.
        vav->setEmgMode(1, 0);
        ASSERT_TRUE(dongle->waitForLine("MODE 0 emg=1", kWait).has_value());
        g_progressCalls = 0;
    }

    void TearDown() override
    {
        if (collector)
            collector->stop();
        hub.reset();
        dongle.reset();
    }

    // On the real clock, with room for a slow machine: the simulator needs
    // two seconds for a pose.
    std::unique_ptr<TrainingDataset> newDataset()
    {
        TrainingDataset::Options options;
        options.window = kWait;
        return std::make_unique<TrainingDataset>(*vav, options);
    }

    std::optional<SimulatedDongle> dongle;
    std::unique_ptr<Hub> hub;
    std::unique_ptr<EventCollector> collector;
    ArmbandSession* vav = nullptr;
};

TEST_F(TrainingDongleSimTest, GatheredVectorsTrainAModelThatTheArmbandAssemblesUnchanged)
{
    auto dataset = newDataset();
    for (std::uint32_t pose = 0; pose < 5; ++pose) {
        SCOPED_TRACE("pose " + std::to_string(pose));
        ASSERT_NO_THROW(dataset->gatherPoseSamples(pose, countProgress, nullptr));
        const std::vector<Event>& vectors = dataset->samples().at(pose);
        ASSERT_EQ(vectors.size(), 100u);
        // The simulator's vectors: a counter in channel 0, 100 x c in channel c.
        for (std::size_t i = 1; i < vectors.size(); ++i)
            EXPECT_EQ(vectors[i].featureVector(0), std::uint16_t(vectors[i - 1].featureVector(0) + 1));
        EXPECT_EQ(vectors[0].featureVector(7), 700);
    }
    EXPECT_EQ(g_progressCalls, 500u);

    zizidu_classifier_model_t model = nullptr;
    ASSERT_EQ(zizidu_train_model(dataset->handle(), &model, nullptr), zizidu_success);
    ASSERT_NE(model, nullptr);
    const ApiOutcome sent = upload(*vav, 0, model);
    EXPECT_EQ(sent.result, zizidu_success) << sent.message;
    EXPECT_EQ(dongle->waitForLine("UPLOAD 0", kWait), "UPLOAD 0 OK 7696 index=0");
    EXPECT_EQ(dongle->waitForLine("MODEL 0", kWait), modelLine(model));
    zizidu_classifier_model_free(model);

    // A model with every table in use makes the same trip; waited for, the
    // call returns once the armband has taken the end frame.
    const auto rich = trainCustomClassifier(trainingtest::makeSamples(trainingtest::structuredPose));
    zizidu_error_details_t error = nullptr;
    ASSERT_EQ(zizidu_upload_custom_classifier_and_wait(vav->handle(), 3, rich.get(), 0, nullptr, nullptr, &error), zizidu_success)
        << zizidu_error_cstring(error);
    EXPECT_EQ(dongle->waitForLine("UPLOAD 0", 1s), "UPLOAD 0 OK 7696 index=3");
    EXPECT_EQ(dongle->waitForLine("MODEL 0", kWait), modelLine(rich.get()));
}

TEST_F(TrainingDongleSimTest, AnArmbandThatGoesAwayEndsTheGatheringAndRefusesTheUpload)
{
    auto dataset = newDataset();
    std::string failure = "(still running)";
    // The first vector shows that the gathering is under way; the stream
    // then stops, so that however slow this machine is, the pose cannot
    // fill before the armband goes.
    const auto stopStream = [](void* session, std::uint8_t, std::uint32_t) {
        if (g_progressCalls++ == 0)
            static_cast<ArmbandSession*>(session)->setEmgMode(0, 0);
    };
    std::thread trainer([&] {
        try {
            dataset->gatherPoseSamples(1, stopStream, vav);
            failure = "";
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    ASSERT_TRUE(vavtest::eventually([] { return g_progressCalls > 0; }, kWait));
    // The armband drops its link and stops advertising.
    const std::size_t before = collector->events().size();
    ASSERT_EQ(dongle->command("sleep 0"), "OK sleep");
    trainer.join();
    EXPECT_EQ(failure, "Vav disconnected while gathering training samples");
    EXPECT_TRUE(dataset->samples().at(1).empty());
    ASSERT_GE(collector->waitForType(zizidu_event_disconnected, before, kWait), 0);

    // Nothing can reach it now: the upload says so rather than succeed.
    const auto model = trainCustomClassifier(trainingtest::makeSamples(trainingtest::structuredPose));
    const ApiOutcome refused = upload(*vav, 0, model.get());
    EXPECT_EQ(refused.result, zizidu_error_runtime);
    EXPECT_EQ(refused.message, "Vav is not connected");

    // Back again, the next upload is the first the armband sees.
    const std::size_t asleep = collector->events().size();
    ASSERT_EQ(dongle->command("wake 0"), "OK wake");
    ASSERT_GE(collector->waitForType(zizidu_event_connected, asleep, kWait), 0);
    ASSERT_EQ(upload(*vav, 7, model.get()).result, zizidu_success);
    EXPECT_EQ(dongle->waitForLine("UPLOAD 0", kWait), "UPLOAD 0 OK 7696 index=7");
}

} // namespace
