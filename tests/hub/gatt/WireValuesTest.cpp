/*
 * Checks the conversions between numeric codes and enum or mode values in both directions, above
 * all what comes out for codes outside the known range. Both tests fill tables of input/output
 * pairs and hand them to one runner, which needs every mapping in the same integer-to-integer
 * shape.
 */
#include "hub/gatt/WireValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

using namespace zizidu::gatt;

namespace {

struct MapCase {
    std::uint32_t in;
    std::uint32_t out;
};

struct MappingTable {
    const char* name;
    // std::function lets lambdas that cast and plain functions passed by name share one table
    // type.
    std::function<std::uint32_t(std::uint32_t)> map;
    std::vector<MapCase> cases;
};

void runTables(const std::vector<MappingTable>& tables)
{
    for (const auto& t : tables)
        for (const auto& c : t.cases)
            EXPECT_EQ(t.map(c.in), c.out) << t.name << " of " << c.in;
}

// Scoped enums don't convert to integers by themselves, so this makes their results comparable
// with the table's numbers.
template <typename E>
std::uint32_t u(E value)
{
    return static_cast<std::uint32_t>(value);
}

} // namespace

TEST(WireValues, ArmbandCodesToLibraryValues)
{
    // Unlisted codes take a fixed fallback: arm 3 gives 0, sync result 7 gives 1, pose 6 gives
    // 0xFFFF. Pose 0x0100 guards the full 16 bits: looking at the low byte alone would give 0.
    runTables({
        {"arm", [](std::uint32_t c) { return u(armFromWire(static_cast<std::uint8_t>(c))); },
         {{1, 0}, {2, 1}, {0xFF, 2}, {0, 0}, {3, 0}}},
        {"x-direction", [](std::uint32_t c) { return u(xDirectionFromWire(static_cast<std::uint8_t>(c))); },
         {{1, 0}, {2, 1}, {0xFF, 2}, {0, 0}, {7, 0}}},
        {"warm-up state", [](std::uint32_t c) { return u(warmupStateFromWire(static_cast<std::uint8_t>(c))); },
         {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {0xFF, 0}}},
        {"warm-up result", [](std::uint32_t c) { return u(warmupResultFromWire(static_cast<std::uint8_t>(c))); },
         {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {0xFF, 0}}},
        {"sync result", [](std::uint32_t c) { return syncResultFromWire(static_cast<std::uint8_t>(c)); },
         {{1, 1}, {3, 3}, {6, 6}, {0, 1}, {7, 1}, {0xFF, 1}}},
        {"pose", [](std::uint32_t c) { return u(poseFromWire(static_cast<std::uint16_t>(c))); },
         {{0, 0}, {1, 1}, {5, 5}, {0xFFFF, 0xFFFF}, {6, 0xFFFF}, {0x1234, 0xFFFF}, {0x0100, 0xFFFF}}},
    });
}

TEST(WireValues, LibraryValuesToCommandFields)
{
    // Inputs such as 0x101 catch a cast to a byte before the range check, which would turn them
    // into a valid 1.
    runTables({
        {"emg mode", emgModeToWire, {{0, 0}, {3, 3}, {5, 5}, {6, 0}, {0x100, 0}}},
        {"imu mode", imuModeToWire, {{0, 0}, {3, 3}, {4, 0}, {0x101, 0}}},
        {"classifier mode", classifierModeToWire, {{1, 1}, {0, 0}, {2, 0}, {0x101, 0}}},
        {"vibration type", vibrationTypeToWire, {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {0xFFFFFFFF, 1}}},
        {"unlock type", unlockTypeToWire, {{0, 1}, {1, 2}, {2, 1}, {0x101, 1}}},
        {"classifier type", classifierTypeToWire, {{1, 1}, {0, 0}, {2, 0}, {0x101, 0}}},
        {"log or sleep mode", switchToWire, {{1, 1}, {0, 0}, {2, 0}, {0x101, 0}}},
    });
}
