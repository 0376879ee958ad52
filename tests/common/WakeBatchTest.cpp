#include "common/WakeBatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(WakeBatch, AWakeOutsideABatchIsMadeAtOnceAndInsideOneWhenTheOutermostEnds)
{
    std::vector<std::string> made;
    WakeBatch::wake([&] { made.push_back("alone"); });
    EXPECT_EQ(made, std::vector<std::string>{"alone"});

    made.clear();
    {
        WakeBatch outer;
        WakeBatch::wake([&] { made.push_back("first"); });
        {
            WakeBatch inner;
            WakeBatch::wake([&] { made.push_back("second"); });
        }
        EXPECT_TRUE(made.empty()) << "made when an inner batch ended";
        WakeBatch::wake([&] { made.push_back("third"); });
        EXPECT_TRUE(made.empty());
    }
    EXPECT_EQ(made, (std::vector<std::string>{"first", "second", "third"}));

    // Made on the way out of a throw too, and only once.
    made.clear();
    try {
        WakeBatch batch;
        WakeBatch::wake([&] { made.push_back("thrown past"); });
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    { WakeBatch empty; }
    EXPECT_EQ(made, std::vector<std::string>{"thrown past"});
}

// A wake that asks for another, or runs a batch of its own, as a consumer
// woken on the same thread may: every wake is made once.
TEST(WakeBatch, WakesAskedForWhileTheBatchEndsAreMadeToo)
{
    std::vector<std::string> made;
    {
        WakeBatch batch;
        WakeBatch::wake([&] {
            made.push_back("asks");
            WakeBatch::wake([&] { made.push_back("asked"); });
        });
        WakeBatch::wake([&] {
            made.push_back("batches");
            WakeBatch own;
            WakeBatch::wake([&] { made.push_back("in its batch"); });
        });
    }
    EXPECT_EQ(made, (std::vector<std::string>{"asks", "asked", "batches", "in its batch"}));
}

TEST(WakeBatch, ABatchHoldsOnlyItsOwnThreadsWakes)
{
    bool madeByOther = false;
    WakeBatch batch;
    std::thread other([&] { WakeBatch::wake([&] { madeByOther = true; }); });
    other.join();
    EXPECT_TRUE(madeByOther);
}

} // namespace
