#include "hub/gatt/HighRateEmgAssembler.h"

#include "hub/gatt/ParseException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

using namespace zizidu::gatt;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sample s holds the values s*10 + sensor, so order and splicing show.
EmgSample sample(int s)
{
    EmgSample out;
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<std::int8_t>(s * 10 + k);
    return out;
}

// The pair that carries samples first..first+4: the first notification holds
// two samples and half of the third, the second the rest.
Bytes firstOfPair(int first)
{
    Bytes b;
    for (int s : {first, first + 1})
        for (auto v : sample(s))
            b.push_back(static_cast<std::uint8_t>(v));
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<std::uint8_t>(sample(first + 2)[k]));
    return b;
}

Bytes secondOfPair(int first)
{
    Bytes b;
    for (int k = 4; k < 8; ++k)
        b.push_back(static_cast<std::uint8_t>(sample(first + 2)[k]));
    for (int s : {first + 3, first + 4})
        for (auto v : sample(s))
            b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

std::vector<EmgSample> feed(HighRateEmgAssembler& a, std::uint16_t handle, const Bytes& b)
{
    const EmgSamples out = a.feed(handle, b.data(), b.size());
    return std::vector<EmgSample>(out.begin(), out.end());
}

std::vector<EmgSample> samples(std::initializer_list<int> ids)
{
    std::vector<EmgSample> out;
    for (int id : ids)
        out.push_back(sample(id));
    return out;
}

} // namespace

TEST(HighRateEmgAssembler, BothPairsGiveFiveSamplesEachInOrder)
{
    HighRateEmgAssembler a;
    EXPECT_EQ(feed(a, 0x2B, firstOfPair(0)), samples({0, 1}));
    EXPECT_EQ(feed(a, 0x2E, secondOfPair(0)), samples({2, 3, 4}));
    EXPECT_EQ(feed(a, 0x31, firstOfPair(5)), samples({5, 6}));
    EXPECT_EQ(feed(a, 0x34, secondOfPair(5)), samples({7, 8, 9}));
}

TEST(HighRateEmgAssembler, HalfSamplesAreNeverSplicedAcrossALoss)
{
    struct Step {
        std::uint16_t handle;
        Bytes bytes;
        std::vector<EmgSample> expected;
    };
    struct Case {
        const char* name;
        bool resetBeforeLast;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"second without a first", false, {{0x2E, secondOfPair(0), samples({3, 4})}}},
        {"second whose partner is the other channel", false,
         {{0x31, firstOfPair(0), samples({0, 1})}, {0x2E, secondOfPair(5), samples({8, 9})}}},
        // A carry is used once: the second second-of-pair must not reuse it.
        {"carry used at most once", false,
         {{0x2B, firstOfPair(0), samples({0, 1})},
          {0x2E, secondOfPair(0), samples({2, 3, 4})},
          {0x2E, secondOfPair(5), samples({8, 9})}}},
        // A reconnect or mode write in between drops the waiting half.
        {"reset drops the carry", true,
         {{0x2B, firstOfPair(0), samples({0, 1})}, {0x2E, secondOfPair(5), samples({8, 9})}}},
        // A newer first-of-pair replaces the half of a pair whose second was lost.
        {"newer first replaces the carry", false,
         {{0x2B, firstOfPair(0), samples({0, 1})},
          {0x2B, firstOfPair(5), samples({5, 6})},
          {0x2E, secondOfPair(5), samples({7, 8, 9})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HighRateEmgAssembler a;
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            if (c.resetBeforeLast && k + 1 == c.steps.size())
                a.reset();
            EXPECT_EQ(feed(a, c.steps[k].handle, c.steps[k].bytes), c.steps[k].expected) << "step " << k;
        }
    }
}

TEST(HighRateEmgAssembler, RefusesShortValuesAndOtherHandles)
{
    HighRateEmgAssembler a;
    feed(a, 0x2B, firstOfPair(0));
    const Bytes shortValue(16, 1);
    try {
        a.feed(0x2E, shortValue.data(), shortValue.size());
        FAIL() << "16 bytes accepted";
    } catch (const ParseException& e) {
        EXPECT_STREQ(e.what(), "Unable to parse, insufficient data size (expected minimum=20, actual=16)");
    }
    // The refused value leaves the waiting half for its real partner.
    EXPECT_EQ(feed(a, 0x2E, secondOfPair(0)), samples({2, 3, 4}));

    const Bytes value(20, 1);
    EXPECT_THROW(a.feed(0x38, value.data(), value.size()), std::invalid_argument);
}
