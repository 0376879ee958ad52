// The transport's C interface end to end: the real dongle host on the
// simulated dongle's pseudo-terminal, reached by its port path.

#include "ble/libble.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vavtest::SimulatedDongle;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Generous: sanitizer builds on a loaded machine are slow. Only a failing test
// waits this long.
constexpr auto kWait = 15s;

// In the byte order of libble_event_service_uuid, so that the two can be compared byte for byte.
const Bytes kControlService = {0x42, 0x48, 0x12, 0x4a, 0x7f, 0x2c, 0x48, 0x47,
                               0xb9, 0xde, 0x04, 0xa9, 0x01, 0x00, 0x06, 0xd5};

// The process id keeps test processes running at the same time apart, the counter the tests within
// one process: process 812 gets names ending in 812-0, then 812-1.
std::string uniqueLinkPath()
{
    static std::atomic<int> counter{0};
    return ::testing::TempDir() + "vav-libble-e2e-" + std::to_string(::getpid()) + "-" +
        std::to_string(counter++);
}

Bytes dataOf(const libble::Event& event)
{
    const std::uint8_t* data = nullptr;
    const std::uint8_t size = libble_event_data_size(&event, &data);
    return Bytes(data, data + size);
}

// Each test calls start() first; until then there is neither a dongle nor a context. Afterwards
// events arrive only while waitFor() runs the context, so a test makes a request and then waits
// for its answer.
class LibbleOverSimulatedDongle : public ::testing::Test {
protected:
    void start(std::vector<std::string> arguments)
    {
        link_ = uniqueLinkPath();
        arguments.push_back("--link");
        arguments.push_back(link_);
        // The dongle has to exist before the host, which opens the port it provides.
        dongle_.emplace(arguments);
        ASSERT_EQ(libble_init_context(&context_, nullptr), LIBBLE_SUCCESS);
        libble_error_t* error = nullptr;
        ASSERT_EQ(libble_init_host_on_port(context_, dongle_->port().c_str(), &error), LIBBLE_SUCCESS)
            << libble_error_cstring(error);
        // Takes the host-connected event, so requests can follow at once and a later wait for that
        // event sees a new one.
        ASSERT_TRUE(waitFor(LIBBLE_EVENT_HOST_CONNECTED));
    }

    void TearDown() override
    {
        // Null if start() failed before creating the context. The context is freed before the
        // dongle is stopped, while the host's end of the line still has a partner.
        if (context_) {
            EXPECT_EQ(libble_free_context(context_, nullptr), LIBBLE_SUCCESS);
        }
        dongle_.reset();
        ::unlink(link_.c_str());
    }

    // Runs the context until an event satisfies `predicate`; the events
    // before it are dropped. Nothing when none comes in time.
    std::optional<libble::Event> waitFor(const std::function<bool(const libble::Event&)>& predicate,
                                         std::chrono::milliseconds timeout = kWait)
    {
        // Carries both directions through the single user pointer: the predicate in, the matching
        // event out.
        struct Search {
            const std::function<bool(const libble::Event&)>& predicate;
            std::optional<libble::Event> found;
        } search{predicate, std::nullopt};
        auto handler = [](void* self, const libble_event_t* event) -> libble_callback_result_t {
            auto* s = static_cast<Search*>(self);
            // The predicate sees each event up to the match, so tests also use it to collect
            // values and return true once they have enough.
            if (!s->predicate(*event))
                return LIBBLE_CALLBACK_CONTINUE;
            s->found = *event;
            return LIBBLE_CALLBACK_STOP;
        };
        // The handler can end a run only when an event arrives, so time is watched here: the
        // context runs in slices of 50 ms and the deadline is checked between them. A wait can
        // therefore overrun by about one slice. A match ends its slice early.
        const auto deadline = Clock::now() + timeout;
        while (!search.found && Clock::now() < deadline) {
            libble_error_t* error = nullptr;
            if (libble_run(context_, 50, handler, &search, &error) != LIBBLE_SUCCESS) {
                ADD_FAILURE() << "libble_run: " << libble_error_cstring(error);
                libble_free_error(error);
                break;
            }
        }
        return search.found;
    }

    std::optional<libble::Event> waitFor(libble_event_type_t type, std::chrono::milliseconds timeout = kWait)
    {
        return waitFor([type](const libble::Event& e) { return libble_event_type(&e) == type; }, timeout);
    }

    // Checks connection and handle, so a value from another armband or attribute is passed over.
    std::optional<libble::Event> waitForValue(std::uint8_t connection, std::uint16_t handle)
    {
        return waitFor([=](const libble::Event& e) {
            return libble_event_type(&e) == LIBBLE_EVENT_ATTRIBUTE_VALUE && libble_event_connection(&e) == connection &&
                libble_event_handle(&e) == handle;
        });
    }

    // Connects to armband `index` alone; the connection handle.
    std::uint8_t connectOne(std::size_t index)
    {
        const std::uint64_t address = dongle_->armbandAddress(index);
        EXPECT_EQ(libble_connect(context_, &address, 1, nullptr), LIBBLE_SUCCESS);
        const auto connected = waitFor(LIBBLE_EVENT_CONNECTED);
        // Throws because ASSERT needs a function returning void, and without a connection there is
        // no handle to return.
        if (!connected)
            throw std::runtime_error("armband " + std::to_string(index) + " did not connect");
        EXPECT_EQ(libble_event_address(&*connected), address);
        return libble_event_connection(&*connected);
    }

    // The size is passed in 8 bits, so `value` must not be longer than 255 bytes.
    void write(std::uint8_t connection, std::uint16_t handle, const Bytes& value)
    {
        libble_error_t* error = nullptr;
        ASSERT_EQ(libble_write_attribute(context_, connection, handle, value.data(), std::uint8_t(value.size()),
                                         &error),
                  LIBBLE_SUCCESS)
            << libble_error_cstring(error);
    }

    // Optional because each test picks its own arguments in start(), and so that TearDown() can
    // end the dongle at a fixed point.
    std::optional<SimulatedDongle> dongle_;
    std::string link_;
    libble_context_t* context_ = nullptr;
};

TEST_F(LibbleOverSimulatedDongle, ScanReportsEveryAdvertiserWithItsServiceAndRssi)
{
    start({"--armbands", "2", "--fault", "strangers"});
    EXPECT_EQ(libble_get_rssi_threshold(context_), -39);
    ASSERT_EQ(libble_start_discovery(context_, nullptr), LIBBLE_SUCCESS);

    // The stranger that advertises another service is reported too: telling
    // armbands apart is the hub's business, by the service UUID.
    const std::uint64_t stranger = 0x00C0FFEE00F1;
    const std::set<std::uint64_t> wanted = {dongle_->armbandAddress(0), dongle_->armbandAddress(1), stranger};
    // A set, because an advertiser may be reported many times before the others appear; repeats
    // don't count.
    std::set<std::uint64_t> seen;
    const auto all = waitFor([&](const libble::Event& e) {
        if (libble_event_type(&e) != LIBBLE_EVENT_SCAN_RESULT)
            return false;
        const std::uint64_t address = libble_event_address(&e);
        const std::uint8_t* uuid = libble_event_service_uuid(&e);
        EXPECT_NE(uuid, nullptr);
        if (uuid) {
            // Compares two truth values, so it fails both for an armband without the service and
            // for the stranger with it.
            EXPECT_EQ(Bytes(uuid, uuid + 16) == kControlService, address != stranger) << std::hex << address;
        }
        // The stranger is the strongest signal and, like the armbands, lies above the threshold of
        // -39, so signal strength alone would not keep it out.
        EXPECT_EQ(libble_event_rssi(&e), address == stranger ? -30 : -35);
        seen.insert(address);
        return std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end());
    });
    EXPECT_TRUE(all.has_value()) << "scan results seen: " << seen.size();

    // Success only says that the request was accepted; the dongle's own output shows that it
    // arrived.
    ASSERT_EQ(libble_idle(context_, nullptr), LIBBLE_SUCCESS);
    EXPECT_TRUE(dongle_->waitForLine("SCANNING off", kWait).has_value());
}

TEST_F(LibbleOverSimulatedDongle, ConnectReadWriteRssiAndDisconnect)
{
    start({"--armbands", "3"});
    const std::uint8_t connection = connectOne(0);
    // A single address is connected directly, unlike the pair at the end of this test.
    EXPECT_TRUE(dongle_->waitForLine("RECEIVED connect_direct", kWait).has_value());

    ASSERT_EQ(libble_read_attribute(context_, connection, 0x17, nullptr), LIBBLE_SUCCESS);
    const auto firmware = waitForValue(connection, 0x17);
    ASSERT_TRUE(firmware.has_value());
    EXPECT_EQ(dataOf(*firmware), (Bytes{1, 0, 5, 0, 111, 0, 7, 0}));

    write(connection, 0x03, {'V', 'e', 'z'});
    // 56 65 7a is "Vez" in hexadecimal. The dongle's line shows what arrived; the read below shows
    // that it was kept.
    EXPECT_TRUE(dongle_->waitForLine("WRITE 0 0x0003 56 65 7a", kWait).has_value());
    ASSERT_EQ(libble_read_attribute(context_, connection, 0x03, nullptr), LIBBLE_SUCCESS);
    const auto name = waitForValue(connection, 0x03);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(dataOf(*name), (Bytes{'V', 'e', 'z'}));

    ASSERT_EQ(libble_request_rssi(context_, connection, nullptr), LIBBLE_SUCCESS);
    const auto rssi = waitFor(LIBBLE_EVENT_RSSI);
    ASSERT_TRUE(rssi.has_value());
    EXPECT_EQ(libble_event_connection(&*rssi), connection);
    EXPECT_EQ(libble_event_rssi(&*rssi), -35);

    ASSERT_EQ(libble_disconnect(context_, connection, nullptr), LIBBLE_SUCCESS);
    const auto gone = waitFor(LIBBLE_EVENT_DISCONNECTED);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(libble_event_connection(&*gone), connection);

    // Several addresses at once go through the dongle's whitelist.
    const std::uint64_t both[] = {dongle_->armbandAddress(1), dongle_->armbandAddress(2)};
    ASSERT_EQ(libble_connect(context_, both, 2, nullptr), LIBBLE_SUCCESS);
    // Either armband may connect first, so the addresses are compared as a set. The wait's own
    // result isn't needed: if one is missing, the comparison fails and shows which.
    std::set<std::uint64_t> connected;
    waitFor([&](const libble::Event& e) {
        if (libble_event_type(&e) == LIBBLE_EVENT_CONNECTED)
            connected.insert(libble_event_address(&e));
        return connected.size() == 2;
    });
    EXPECT_EQ(connected, (std::set<std::uint64_t>(both, both + 2)));
    EXPECT_TRUE(dongle_->waitForLine("RECEIVED connect_selective", kWait).has_value());
}

TEST_F(LibbleOverSimulatedDongle, NotificationStreamArrivesWholeAndInOrder)
{
    start({});
    const std::uint8_t connection = connectOne(0);
    write(connection, 0x1D, {0x01, 0x00});             // IMU notifications on
    write(connection, 0x19, {0x01, 0x03, 0x00, 0x01, 0x00}); // set mode: IMU data, nothing else

    // The IMU value's last field counts notifications.
    std::vector<std::uint16_t> counts;
    // Each value ends in a 16-bit counter, low byte first: bytes 0x34 0x12 give 0x1234. The wait
    // ends after 40 of them.
    waitFor([&](const libble::Event& e) {
        if (libble_event_type(&e) != LIBBLE_EVENT_ATTRIBUTE_VALUE || libble_event_handle(&e) != 0x1C)
            return false;
        const Bytes value = dataOf(e);
        EXPECT_EQ(value.size(), 20u);
        if (value.size() == 20)
            counts.push_back(std::uint16_t(value[18] | (value[19] << 8)));
        return counts.size() == 40;
    });
    ASSERT_EQ(counts.size(), 40u);
    // The first number is left open; each one after it must be one higher, so 7 followed by 9
    // shows a loss and 7 followed by 7 a repeat. The cast brings the sum back to 16 bits, so 65535
    // is followed by 0.
    for (std::size_t i = 1; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], std::uint16_t(counts[i - 1] + 1)) << "at notification " << i;
}

TEST_F(LibbleOverSimulatedDongle, UnplugAndReplugAreReportedAndTheHostIsUsableAgain)
{
    start({});
    ASSERT_EQ(dongle_->command("unplug"), std::optional<std::string>("OK unplug"));
    // The wait comes before the next request, so that the host has noticed the loss and refuses
    // discovery.
    ASSERT_TRUE(waitFor(LIBBLE_EVENT_HOST_DISCONNECTED).has_value());
    libble_error_t* error = nullptr;
    EXPECT_EQ(libble_start_discovery(context_, &error), LIBBLE_ERROR_RUNTIME);
    EXPECT_STREQ(libble_error_cstring(error), "Cannot discover while Bluetooth host is disconnected");
    libble_free_error(error);

    // The same context goes on without a new init call: the host finds the dongle again by itself
    // and reports it.
    ASSERT_EQ(dongle_->command("replug"), std::optional<std::string>("OK replug"));
    ASSERT_TRUE(waitFor(LIBBLE_EVENT_HOST_CONNECTED).has_value());
    ASSERT_EQ(libble_start_discovery(context_, nullptr), LIBBLE_SUCCESS);
    // A scan result shows that requests and events both work again after the reconnect.
    const auto scan = waitFor(LIBBLE_EVENT_SCAN_RESULT);
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(libble_event_address(&*scan), dongle_->armbandAddress(0));
}

} // namespace
