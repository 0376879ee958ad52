#include "hub/training/ClassifierTraining.h"
#include "tests/hub/training/TrainingFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

using namespace zizidu::training;
using namespace trainingtest;

namespace {

std::unique_ptr<std::uint8_t[]> train(const PoseSamples& samples)
{
    return trainCustomClassifier(samples);
}

// Checks what every model must satisfy: the header, each pose row a
// probability distribution over the used columns, unit-length (or empty)
// clusters, and zeros wherever the tables are not used.
void expectWellFormed(const std::uint8_t* model)
{
    EXPECT_EQ(modelWord(model, 0), 1u);
    EXPECT_EQ(modelWord(model, 4), 0u);
    EXPECT_EQ(modelWord(model, 8), 5u);
    const std::uint32_t entries = modelWord(model, 12);
    ASSERT_TRUE(entries == 21 || entries == 1) << entries;

    for (std::size_t p = 0; p < 7; ++p) {
        float sum = 0;
        for (std::size_t c = 0; c < 128; ++c) {
            const float cell = poseCell(model, p, c);
            ASSERT_TRUE(std::isfinite(cell)) << "pose " << p << " column " << c;
            if (p >= 5 || c >= entries) {
                EXPECT_EQ(cell, 0.0f) << "pose " << p << " column " << c;
            } else {
                EXPECT_GT(cell, 0.0f);
            }
            sum += cell;
        }
        if (p < 5) {
            EXPECT_NEAR(sum, 1.0f, 1e-5f) << "pose " << p;
        }
    }
    for (std::size_t j = 0; j < 128; ++j) {
        float squares = 0;
        for (std::size_t c = 0; c < 8; ++c) {
            const float cell = clusterCell(model, j, c);
            ASSERT_TRUE(std::isfinite(cell)) << "entry " << j;
            squares += cell * cell;
        }
        if (j == 0 || j >= entries) {
            EXPECT_EQ(squares, 0.0f) << "entry " << j;
        } else if (squares != 0.0f) {
            EXPECT_NEAR(squares, 1.0f, 1e-5f) << "entry " << j;
        }
    }
}

TEST(ClassifierTrainingTest, GoldenModelOfDistinctPoses)
{
    const auto model = train(makeSamples(structuredPose));
    expectWellFormed(model.get());
    ASSERT_EQ(modelWord(model.get(), 12), 21u);

    // 280 active samples: seeds every 14th from the 7th. Seeds of one pose
    // are the same vector, so the lowest index of each pose's run takes all
    // of its samples: fist 0-5 -> entry 1, wave in 6-10 -> 7, wave out
    // 11-13 -> 12, fingers spread 14-19 -> 15. The others end empty.
    const std::map<std::size_t, std::size_t> entryOfPose = {{1, 1}, {2, 7}, {3, 12}, {4, 15}};
    const double norm = std::sqrt(2 * 1000.0 * 1000.0 + 6 * 10.0 * 10.0);
    for (std::size_t j = 0; j < 128; ++j) {
        std::size_t pose = 0;
        for (const auto& [p, entry] : entryOfPose)
            if (entry == j)
                pose = p;
        for (std::size_t c = 0; c < 8; ++c) {
            double expected = 0;
            if (pose != 0)
                expected = (c / 2 == pose - 1 ? 1000.0 : 10.0) / norm;
            EXPECT_NEAR(clusterCell(model.get(), j, c), expected, 1e-6) << "entry " << j << " channel " << c;
        }
    }

    // Rest counts all 100 samples in column 0. A moving pose counts its
    // active stretch (plus one rest sample on each side, which are then
    // dropped from the count) in its cluster's column.
    struct Row {
        std::size_t pose;
        std::size_t column;
        float hit;
        float miss;
    };
    const Row rows[] = {
        {0, 0, 101.0f / 121.0f, 1.0f / 121.0f}, {1, 1, 81.0f / 101.0f, 1.0f / 101.0f},
        {2, 7, 81.0f / 101.0f, 1.0f / 101.0f},  {3, 12, 41.0f / 61.0f, 1.0f / 61.0f},
        {4, 15, 81.0f / 101.0f, 1.0f / 101.0f},
    };
    for (const Row& row : rows)
        for (std::size_t c = 0; c < 21; ++c)
            EXPECT_FLOAT_EQ(poseCell(model.get(), row.pose, c), c == row.column ? row.hit : row.miss)
                << "pose " << row.pose << " column " << c;
}

TEST(ClassifierTrainingTest, GoldenModelWhoseCentresMoveToTheMeanOfTheirMembers)
{
    // Only the fist moves: its samples 10..89 (80 active) fall in four runs
    // of 20, run g on channels 2g and 2g+1, alternating 1000/1000 and
    // 1000/500. Seeds are active samples 2, 6, 10, ... (all of the first
    // kind), five per run; the lowest of each run takes the whole run and
    // its centre moves to the run's mean, 1000/750. The others end empty.
    const auto model = train(makeSamples([](std::uint32_t pose, std::uint32_t sample) {
        Channels c = flat(10);
        if (pose == 1 && sample >= 10 && sample < 90) {
            const std::uint32_t k = sample - 10;
            c[2 * (k / 20)] = 1000;
            c[2 * (k / 20) + 1] = k % 2 == 0 ? 1000 : 500;
        }
        return c;
    }));
    expectWellFormed(model.get());
    ASSERT_EQ(modelWord(model.get(), 12), 21u);

    const double norm = std::sqrt(1000.0 * 1000.0 + 750.0 * 750.0 + 6 * 10.0 * 10.0);
    for (std::size_t j = 1; j < 21; ++j) {
        const bool used = (j - 1) % 5 == 0;
        const std::size_t run = (j - 1) / 5;
        for (std::size_t c = 0; c < 8; ++c) {
            double expected = 0;
            if (used)
                expected = (c == 2 * run ? 1000.0 : c == 2 * run + 1 ? 750.0 : 10.0) / norm;
            EXPECT_NEAR(clusterCell(model.get(), j, c), expected, 1e-6) << "entry " << j << " channel " << c;
        }
    }

    // Fist: samples 9..90, the two rest samples at the ends dropped, 20 in
    // each run's cluster. Rest counts 100 in column 0. The other poses have
    // no active sample: nothing counts, every column holds 1 / 21.
    for (std::size_t c = 0; c < 21; ++c) {
        EXPECT_FLOAT_EQ(poseCell(model.get(), 0, c), c == 0 ? 101.0f / 121.0f : 1.0f / 121.0f) << c;
        EXPECT_FLOAT_EQ(poseCell(model.get(), 1, c), c % 5 == 1 ? 21.0f / 101.0f : 1.0f / 101.0f) << c;
        for (std::size_t p = 2; p < 5; ++p)
            EXPECT_FLOAT_EQ(poseCell(model.get(), p, c), 1.0f / 21.0f) << "pose " << p << " column " << c;
    }
}

TEST(ClassifierTrainingTest, TooFewActiveSamplesGiveAModelWithoutClusters)
{
    const auto model = train(makeSamples([](std::uint32_t, std::uint32_t) { return flat(10); }));
    expectWellFormed(model.get());
    EXPECT_EQ(modelWord(model.get(), 12), 1u);
    for (std::size_t p = 0; p < 5; ++p)
        EXPECT_EQ(poseCell(model.get(), p, 0), 1.0f) << "pose " << p;
}

TEST(ClassifierTrainingTest, MovingPosesThatStayBelowTheThresholdSpreadEvenly)
{
    // Only a quarter of the rest samples are active: the clusters come from
    // rest alone, and no sample of a moving pose counts.
    const auto model = train(makeSamples([](std::uint32_t pose, std::uint32_t sample) {
        if (pose == 0)
            return flat(sample < 75 ? 0 : 400);
        return flat(10);
    }));
    expectWellFormed(model.get());
    ASSERT_EQ(modelWord(model.get(), 12), 21u);
    for (std::size_t p = 1; p < 5; ++p)
        for (std::size_t c = 0; c < 21; ++c)
            EXPECT_EQ(poseCell(model.get(), p, c), 1.0f / 21.0f) << "pose " << p << " column " << c;
    EXPECT_EQ(poseCell(model.get(), 0, 0), 101.0f / 121.0f);
}

TEST(ClassifierTrainingTest, ExactlyTwentyActiveSamplesSeedInsideTheListAndLeaveNoNaN)
{
    // Regression: the last seed index is 20 for 20 active samples, one past
    // the list. Twenty distinct directions make each seed its own cluster
    // except the clamped last one, which duplicates the one before it and
    // ends empty: its entry must be zero, not 0/0.
    const auto model = train(makeSamples([](std::uint32_t pose, std::uint32_t sample) {
        if (pose != 0 || sample < 80)
            return flat(pose == 0 ? 0 : 10);
        const std::uint32_t k = sample - 80;
        Channels c = flat(500);
        c[k % 8] = std::uint16_t(900 + 100 * (k / 8));
        c[(k + 3) % 8] = std::uint16_t(100 + 150 * (k / 8));
        return c;
    }));
    expectWellFormed(model.get());
    ASSERT_EQ(modelWord(model.get(), 12), 21u);
    int emptyEntries = 0;
    for (std::size_t j = 1; j < 21; ++j) {
        float squares = 0;
        for (std::size_t c = 0; c < 8; ++c)
            squares += clusterCell(model.get(), j, c) * clusterCell(model.get(), j, c);
        if (squares == 0.0f)
            ++emptyEntries;
    }
    EXPECT_EQ(emptyEntries, 1);
    for (std::size_t c = 0; c < 8; ++c)
        EXPECT_EQ(clusterCell(model.get(), 20, c), 0.0f);
}

TEST(ClassifierTrainingTest, NoisyDataSetsGiveWellFormedModels)
{
    for (std::uint32_t seed : {1u, 7u, 42u, 1234u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::uint32_t state = seed;
        auto next = [&state](std::uint32_t bound) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % bound;
        };
        std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> stretch;
        for (std::uint32_t p = 1; p < 5; ++p) {
            const std::uint32_t first = next(40);
            stretch[p] = {first, first + 20 + next(40)};
        }
        const auto model = train(makeSamples([&](std::uint32_t pose, std::uint32_t sample) {
            Channels c;
            for (auto& v : c)
                v = std::uint16_t(5 + next(40));
            if (pose != 0 && sample >= stretch[pose].first && sample < stretch[pose].second) {
                c[next(8)] = std::uint16_t(300 + next(3000));
                c[(pose * 2) % 8] = std::uint16_t(500 + next(2000));
                c[(pose * 2 + 1) % 8] = std::uint16_t(500 + next(2000));
            }
            return c;
        }));
        expectWellFormed(model.get());
        EXPECT_EQ(modelWord(model.get(), 12), 21u);
    }
}

TEST(ClassifierTrainingTest, IncompletePosesAreRefusedWithTheFirstBadCount)
{
    const PoseSamples full = makeSamples(structuredPose);
    struct Case {
        const char* name;
        std::function<void(PoseSamples&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"fingers spread never gathered", [](PoseSamples& s) { s.erase(4); }, "0"},
        {"wave in emptied by a failed gathering", [](PoseSamples& s) { s[2].clear(); }, "0"},
        {"fist one short", [](PoseSamples& s) { s[1].pop_back(); }, "99"},
        {"rest one over, fist short", [](PoseSamples& s) { s[0].push_back(s[0].back()); s[1].clear(); }, "101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoseSamples samples = full;
        c.change(samples);
        try {
            train(samples);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid number of samples in collected sensor data: " + c.message);
        }
    }
}

} // namespace
