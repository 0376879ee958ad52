// Gathering pose samples: which records count, how a gathering ends, and how
// it fails. Records are queued in the dataset's inbox beforehand, or come
// through the armband session from another thread as the hub's worker hands
// them over.

#include "hub/common/InvalidArgument.h"
#include "hub/training/TrainingApi.h"
#include "hub/training/TrainingDataset.h"
#include "tests/hub/training/TrainingFixtures.h"
#include "tests/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zizidu;
using namespace zizidu::training;
using namespace trainingtest;
using namespace std::chrono_literals;

namespace {

// The dataset's clock reads this during every gathering below.
constexpr std::uint64_t kStart = 5000;

// The clock stands still at `now`, so the age of a record depends only on its stamp. The
// gatherings below that run short still end, which means the window must be timed by something
// other than this clock.
TrainingDataset::Options clockAt(std::uint64_t now, std::chrono::milliseconds window)
{
    TrainingDataset::Options options;
    options.window = window;
    options.now = [now] { return now; };
    return options;
}

// The message of what `call` throws, or "" when it returns.
std::string failureOf(const std::function<void()>& call)
{
    // An empty string stands for "did not throw", so an exception with an empty message would look
    // like success. Anything not derived from std::exception passes through.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

struct ApiOutcome {
    zizidu_result_t result;
    std::string message;
};

// `call` receives the address of an error handle that starts as null, so a call that sets none
// yields an empty message. The text is copied into the outcome before the details are freed, since
// the C string belongs to them.
template <typename Call>
ApiOutcome apiCall(Call&& call)
{
    zizidu_error_details_t error = nullptr;
    const zizidu_result_t result = call(&error);
    ApiOutcome outcome{result, error ? zizidu_error_cstring(error) : ""};
    zizidu_free_error_details(error);
    return outcome;
}

// Records the progress calls of a gathering. The handler runs on the gathering thread while a test
// may poll count() from another, so both take the mutex. Reading `calls` directly is for when no
// gathering is running.
struct Progress {
    std::mutex mutex;
    std::vector<std::pair<unsigned, unsigned>> calls; // (intensity, progress)

    // Matches the C callback type, so the object comes in through the user pointer; pass
    // `&progress` along with the handler.
    static void handler(void* self, std::uint8_t intensity, std::uint32_t progress)
    {
        auto* me = static_cast<Progress*>(self);
        std::lock_guard<std::mutex> lock(me->mutex);
        me->calls.emplace_back(intensity, progress);
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

class GatherTest : public ::testing::Test {
public:
    ConnectedArmband armband;

    // Stamps run from firstStamp to firstStamp + count - 1 without gaps, so a test can tell from
    // the stamps which of the queued vectors were kept.
    void queueVectors(TrainingDataset& dataset, std::size_t count, std::uint64_t firstStamp,
                      const Channels& channels = flat(100))
    {
        for (std::size_t i = 0; i < count; ++i)
            dataset.addRecord(featureVector(firstStamp + i, armband.handle(), channels));
    }
};

TEST_F(GatherTest, WhatCountsAndHowTheGatheringEnds)
{
    struct Case {
        const char* name;
        std::function<void(GatherTest&, TrainingDataset&)> queue;
        std::string failure; // "" when the pose fills
    };
    const Case cases[] = {
        {"a hundred vectors fill the pose at once",
         [](GatherTest& t, TrainingDataset& d) { t.queueVectors(d, 150, kStart); }, ""},
        {"vectors stamped before the start are left over from earlier: not counted",
         [](GatherTest& t, TrainingDataset& d) {
             // These ten carry 4990 to 4999 and the next 99 carry 5000 to 5098. If even one old
             // vector counted, the pose would fill; a count of 99 also shows that a stamp equal to
             // the start is accepted.
             t.queueVectors(d, 10, kStart - 10);
             t.queueVectors(d, 99, kStart);
         },
         "Not enough samples to train pose (numsamples=99 pose=3)"},
        {"other armbands and other records do not count",
         [](GatherTest& t, TrainingDataset& d) {
             // Only the address matters: it gives a handle that differs from the one of the
             // fixture's armband.
             int otherArmband = 0;
             for (int i = 0; i < 100; ++i) {
                 // Both records are stamped after the start, so it is their armband or their type
                 // that excludes them and not their age. A hundred of either would fill the pose
                 // if it counted.
                 d.addRecord(featureVector(kStart + 1, reinterpret_cast<zizidu_vav_t>(&otherArmband), flat(100)));
                 d.addRecord(Event::pose(kStart + 1, t.armband.handle(), vav::Pose::Fist));
             }
             t.queueVectors(d, 40, kStart);
         },
         "Not enough samples to train pose (numsamples=40 pose=3)"},
        {"a disconnect ends it, whatever its time",
         [](GatherTest& t, TrainingDataset& d) {
             t.queueVectors(d, 50, kStart);
             // Stamp 1 lies far before the start, where a vector would be dropped as old. The 50
             // vectors before it and 60 after it would together fill the pose if the disconnect
             // were skipped in the same way.
             d.addRecord(Event::disconnected(1, t.armband.handle()));
             t.queueVectors(d, 60, kStart + 50);
         },
         "Vav disconnected while gathering training samples"},
        {"another armband's disconnect does not",
         [](GatherTest& t, TrainingDataset& d) {
             int otherArmband = 0;
             d.addRecord(Event::disconnected(kStart, reinterpret_cast<zizidu_vav_t>(&otherArmband)));
             t.queueVectors(d, 100, kStart);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own dataset because unused records stay in the inbox: the first case
        // queues 150 vectors and takes 100.
        TrainingDataset dataset(armband.session, clockAt(kStart, 300ms));
        // A pose gathered before is emptied by a failed gathering anew.
        queueVectors(dataset, 100, kStart);
        dataset.gatherPoseSamples(3, nullptr, nullptr);
        ASSERT_EQ(dataset.samples().at(3).size(), 100u);

        c.queue(*this, dataset);
        EXPECT_EQ(failureOf([&] { dataset.gatherPoseSamples(3, nullptr, nullptr); }), c.failure);
        const std::vector<Event>& entry = dataset.samples().at(3);
        if (c.failure.empty()) {
            ASSERT_EQ(entry.size(), 100u);
            // The stamps prove that the oldest vectors are taken in order: of the 150 queued in
            // the first case, 5000 to 5099 are kept. The size of 100 rather than 200 shows that
            // the new gathering replaced the earlier one.
            for (std::size_t i = 0; i < entry.size(); ++i)
                EXPECT_EQ(entry[i].timestamp(), kStart + i) << "vector " << i;
        } else {
            EXPECT_TRUE(entry.empty());
        }
        EXPECT_EQ(dataset.samples().size(), 1u) << "only the gathered pose has an entry";
    }
}

TEST_F(GatherTest, ProgressGoesFromTwoTo255WithTheIntensityOfEachVector)
{
    TrainingDataset dataset(armband.session, clockAt(kStart, 300ms));
    // Channel sums 0, 16384 (full scale), 16456 (a little over: 256 wraps to
    // 0), 32768 (twice: 510 wraps to 254) and 8 x 65535 (the largest: 8159
    // wraps to 223); then plain vectors.
    dataset.addRecord(featureVector(kStart, armband.handle(), flat(0)));
    // Intensity is the channel sum times 255 / 16384, rounded down and cut to eight bits. For 2057
    // per channel the sum is 16456, which gives 256 and so wraps to 0.
    dataset.addRecord(featureVector(kStart, armband.handle(), flat(2048)));
    dataset.addRecord(featureVector(kStart, armband.handle(), flat(2057)));
    dataset.addRecord(featureVector(kStart, armband.handle(), flat(4096)));
    dataset.addRecord(featureVector(kStart, armband.handle(), flat(65535)));
    // With the five above, 125 vectors are waiting, and 95 of these complete the pose. The other
    // 25 must cause no progress call. Each has a sum of 512, which scales to 7.97 and is reported
    // as 7.
    queueVectors(dataset, 120, kStart, flat(64));
    Progress progress;
    dataset.gatherPoseSamples(1, &Progress::handler, &progress);

    ASSERT_EQ(progress.calls.size(), 100u);
    const std::vector<std::pair<unsigned, unsigned>> first(progress.calls.begin(), progress.calls.begin() + 6);
    // Progress is n * 255 / 100 rounded down: the first vector gives 2.55, so 2, the second 5.1,
    // so 5, and the hundredth exactly 255.
    const std::vector<std::pair<unsigned, unsigned>> expected = {{0, 2}, {255, 5}, {0, 7}, {254, 10}, {223, 12}, {7, 15}};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(progress.calls.back(), std::pair(7u, 255u));
}

TEST_F(GatherTest, RefusalsComeBeforeTheArmbandIsTouched)
{
    FakeOwner unpairedOwner;
    // This session never gets an onConnected call, which leaves it unpaired.
    ArmbandSession unpaired(unpairedOwner, kAddress);
    ConnectedArmband rejected(false);
    ASSERT_TRUE(rejected.session.isRejected());

    struct Case {
        const char* name;
        ArmbandSession& session;
        std::uint32_t pose;
        zizidu_result_t result;
        std::string message;
    };
    // The first row has two things wrong, a bad pose and an unpaired armband. Its invalid-argument
    // result shows that the pose is checked first. Poses 0 to 4 can be trained, so 5 is the first
    // one refused.
    const Case cases[] = {
        {"double tap cannot be trained (even on an unpaired armband)", unpaired, 5, zizidu_error_invalid_argument,
         "pose is not a pose that can be trained"},
        {"nor anything past it", armband.session, 0xFFFFFFFFu, zizidu_error_invalid_argument,
         "pose is not a pose that can be trained"},
        {"an unpaired armband", unpaired, 0, zizidu_error, "Unable to \"set training data\"; Vav is not paired"},
        {"a rejected armband", rejected.session, 4, zizidu_error,
         "Unable to \"set training data\"; Vav has been rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly, since the C entry point refuses a rejected armband, as checked at the
        // end of this test. Only this way does the last row reach the check made by the gathering
        // itself.
        TrainingDataset dataset(c.session, clockAt(kStart, 300ms));
        const ApiOutcome outcome = apiCall([&](zizidu_error_details_t* error) {
            return zizidu_training_dataset_gather_pose(dataset.handle(), c.pose, nullptr, nullptr, error);
        });
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_TRUE(dataset.samples().empty()) << "no pose entry was touched";
    }

    // A rejected armband gets no dataset at all.
    zizidu_training_dataset_t dataset = nullptr;
    const ApiOutcome created = apiCall([&](zizidu_error_details_t* error) {
        return zizidu_training_dataset_create(rejected.handle(), &dataset, error);
    });
    EXPECT_EQ(created.result, zizidu_error);
    EXPECT_EQ(created.message, "Unable to create training dataset, Vav has been rejected");
    EXPECT_EQ(dataset, nullptr);
}

// ---- threaded: records arrive while the gathering blocks --------------------

TEST_F(GatherTest, VectorsThatTheSessionHandsOverFromTheWorkerFillThePose)
{
    // A long window: the gathering must end because the pose is full.
    TrainingDataset dataset(armband.session, clockAt(kStart, 60s));
    std::atomic<bool> gathered{false};
    // The worker sends until told to stop rather than a fixed hundred, because vectors sent before
    // the gathering listens to the session are lost.
    std::thread worker([&] {
        std::uint64_t stamp = kStart;
        while (!gathered)
            armband.featureVector(stamp++, flat(100), 2);
    });
    // The failure is caught as text and asserted only after the join. Leaving the test by an
    // exception or a failed ASSERT while the thread is still joinable would terminate the program.
    const std::string failure = failureOf([&] { dataset.gatherPoseSamples(0, nullptr, nullptr); });
    // Must come before the join, as the worker's loop ends only on this flag.
    gathered = true;
    worker.join();
    ASSERT_EQ(failure, "");
    ASSERT_EQ(dataset.samples().at(0).size(), 100u);
    EXPECT_EQ(dataset.samples().at(0).front().motionArtifact(), 2);

    // The sink is gone once the gathering returns: a disconnect of the armband
    // now must not end the next gathering (which would find it in the inbox).
    armband.session.onDisconnected(kStart + 1000);
    armband.session.onConnected(kStart + 1001, 1);
    // Repeats the steps of the fixture's constructor to make the session ready again. The bytes
    // are 16-bit little-endian numbers, 1, 5, 111 and 7, the firmware version that the session
    // accepts.
    armband.feed(kStart + 1002, 0x17, {1, 0, 5, 0, 111, 0, 7, 0});
    armband.feed(kStart + 1003, 0x15, std::vector<std::uint8_t>(20, 0));
    armband.feed(kStart + 1004, 0x03, {'V', 'a', 'v'});
    ASSERT_TRUE(armband.session.isConnected());

    // Has to be reset before the second thread starts, or its loop would end at once and the
    // gathering would wait out its minute.
    gathered = false;
    std::thread second([&] {
        std::uint64_t stamp = kStart + 2000;
        while (!gathered)
            armband.featureVector(stamp++, flat(200));
    });
    const std::string secondFailure = failureOf([&] { dataset.gatherPoseSamples(1, nullptr, nullptr); });
    gathered = true;
    second.join();
    EXPECT_EQ(secondFailure, "");
}

TEST_F(GatherTest, ADisconnectOfTheArmbandEndsAGatheringAtOnce)
{
    // Without the disconnect this gathering would wait a minute and fail as
    // not enough samples.
    TrainingDataset dataset(armband.session, clockAt(kStart, 60s));
    Progress progress;
    std::thread armbandSide([&] {
        // Vectors sent before the gathering has made itself the sink are
        // lost; the first one counted shows that it has.
        std::uint64_t stamp = kStart;
        do
            armband.featureVector(stamp++, flat(100));
        while (!vavtest::eventually([&] { return progress.count() > 0; }, 100ms));
        // At least one vector has been counted by now, so 29 more bring the count to 30 or above,
        // still short of the hundred that would end the gathering with success.
        for (int i = 0; i < 29; ++i)
            armband.featureVector(stamp++, flat(100));
        // Waiting for the count makes sure that the disconnect meets a partly filled pose, whose
        // vectors must then be thrown away.
        vavtest::eventually([&] { return progress.count() >= 30; }, 60s);
        armband.session.onDisconnected(stamp);
    });
    const ApiOutcome outcome = apiCall([&](zizidu_error_details_t* error) {
        return zizidu_training_dataset_gather_pose(dataset.handle(), 2, &Progress::handler, &progress, error);
    });
    armbandSide.join();
    EXPECT_EQ(outcome.result, zizidu_error);
    EXPECT_EQ(outcome.message, "Vav disconnected while gathering training samples");
    EXPECT_TRUE(dataset.samples().at(2).empty());
}

TEST_F(GatherTest, AnInterruptEndsTheGatheringAndEveryLaterOneAndGatheringsDoNotOverlap)
{
    TrainingDataset dataset(armband.session, clockAt(kStart, 60s));
    // Ten vectors are too few to fill the pose, so the gathering takes them and then blocks. That
    // gives the main thread a fixed count to wait for.
    queueVectors(dataset, 10, kStart);
    Progress progress;
    // Written by the trainer thread, so it may be read only after the join.
    ApiOutcome outcome{};
    std::thread trainer([&] {
        outcome = apiCall([&](zizidu_error_details_t* error) {
            return zizidu_training_dataset_gather_pose(dataset.handle(), 4, &Progress::handler, &progress, error);
        });
    });
    // Under way and waiting for more vectors: interrupted from another thread,
    // as the trainer does when it closes or the application quits.
    ASSERT_TRUE(vavtest::eventually([&] { return progress.count() == 10; }, 60s));
    // One gathering per dataset: a second one is refused and leaves the
    // first alone.
    const ApiOutcome second = apiCall([&](zizidu_error_details_t* error) {
        return zizidu_training_dataset_gather_pose(dataset.handle(), 0, nullptr, nullptr, error);
    });
    EXPECT_EQ(second.result, zizidu_error);
    EXPECT_EQ(second.message, "Training samples are already being gathered for this dataset");
    EXPECT_EQ(dataset.samples().count(0), 0u);

    zizidu_training_dataset_interrupt(dataset.handle());
    trainer.join();
    EXPECT_EQ(outcome.result, zizidu_error);
    EXPECT_EQ(outcome.message, "Gathering of training samples was interrupted");
    // A gathering cut short while under way leaves its entry in place but empty. One refused at
    // the start, like the two for pose 0, creates no entry.
    EXPECT_TRUE(dataset.samples().at(4).empty());

    // Later gatherings fail at once, even with vectors waiting.
    queueVectors(dataset, 100, kStart);
    const ApiOutcome later = apiCall([&](zizidu_error_details_t* error) {
        return zizidu_training_dataset_gather_pose(dataset.handle(), 0, nullptr, nullptr, error);
    });
    EXPECT_EQ(later.result, zizidu_error);
    EXPECT_EQ(later.message, "Gathering of training samples was interrupted");
    EXPECT_EQ(dataset.samples().count(0), 0u);

    zizidu_training_dataset_interrupt(nullptr); // nothing to interrupt
}

} // namespace

namespace {

// ---- the upload entry point -------------------------------------------------

TEST(TrainingApiTest, UploadSendsTheBlockInChunksThenTheEndFrameAndRefusesBadArguments)
{
    ConnectedArmband armband;
    // Drops what was recorded while the armband connected, so that the frames examined below come
    // from the uploads alone.
    armband.owner.context.takeCalls();
    const auto model = trainCustomClassifier(makeSamples(structuredPose));

    struct Case {
        const char* name;
        std::uint32_t index;
        zizidu_classifier_model_t model;
        std::string message;
    };
    // Each row has just one bad argument, so its message can only come from that check.
    const Case refused[] = {
        {"an index that the end frame cannot carry", 256, model.get(), "classifier index must be at most 255"},
        {"no model", 0, nullptr, "model must not be NULL"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const ApiOutcome outcome = apiCall([&](zizidu_error_details_t* error) {
            return zizidu_upload_custom_classifier(armband.handle(), c.index, c.model, error);
        });
        EXPECT_EQ(outcome.result, zizidu_error_invalid_argument);
        EXPECT_EQ(outcome.message, c.message);
    }
    EXPECT_TRUE(armband.owner.context.commandFrames().empty());

    // 255 is the largest index that fits the single byte in the end frame. The null error pointer
    // shows that a caller may do without the details.
    ASSERT_EQ(zizidu_upload_custom_classifier(armband.handle(), 255, model.get(), nullptr), zizidu_success);
    const auto frames = armband.owner.context.commandFrames();
    // A chunk carries up to 18 bytes of the block after its two leading bytes. The block of 7696
    // bytes takes 427 full chunks and one of 10 bytes, and the end frame makes 429.
    ASSERT_EQ(frames.size(), 429u);
    std::vector<std::uint8_t> assembled;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        ASSERT_EQ(frames[i].size(), 20u);
        ASSERT_EQ(frames[i][0], 0x0d);
        // Byte 1 gives the number of block bytes that follow. It must be honoured because the last
        // chunk is also 20 bytes long but holds only 10 of the block.
        assembled.insert(assembled.end(), frames[i].begin() + 2, frames[i].begin() + 2 + frames[i][1]);
    }
    EXPECT_EQ(assembled, std::vector<std::uint8_t>(model.get(), model.get() + kModelSize));
    // After the leading byte comes the count of bytes that follow, 3: the index 255, then the
    // block size in little-endian order, 0x1e10 = 7696.
    EXPECT_EQ(frames.back(), (std::vector<std::uint8_t>{0x0e, 0x03, 0xff, 0x10, 0x1e}));
}

} // namespace
