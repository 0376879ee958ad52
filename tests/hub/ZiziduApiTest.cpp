// The hub's C interface over the mock host: result codes, error details,
// guards and their order, the process's one hub, and the strings it hands
// out.

#include "hub/ApiCall.h"
#include "hub/Event.h"
#include "hub/zizidu.h"
#include "tests/hub/HostEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The tests wait for the connected event of the first two addresses and for the firmware mismatch
// event of the third. They have to be armbands that the mock host offers, because a wait for an
// absent one runs the full 20 seconds in runUntil and gives null.
constexpr std::uint64_t kGoodArmband = 0x0453005E0000ull;
constexpr std::uint64_t kOtherGoodArmband = 0x0753005E0000ull;
constexpr std::uint64_t kOldFirmwareArmband = 0x0553005E0000ull;

int keepGoing(void*, const zizidu_event_t*)
{
    // Zero tells zizidu_run to carry on, so a call with this handler and a non-zero duration ends
    // when its time is up.
    return 0;
}

// The armband of the first record of `type` for `address`, or null when
// none arrives in time.
zizidu_vav_t runUntil(zizidu_hub_t hub, zizidu_event_type_t type, std::uint64_t address)
{
    // Carries the search terms in and the result out through the handler's void pointer. The
    // initializer below fills it by position, so the field order matters. It lives on this
    // function's stack and outlasts the runs in the loop.
    struct Wanted {
        zizidu_event_type_t type;
        std::uint64_t address;
        zizidu_vav_t found;
    } wanted{type, address, nullptr};
    // The lambda captures nothing, which is what lets it convert to the plain function pointer the
    // C interface takes.
    auto handler = [](void* userData, const zizidu_event_t* event) -> int {
        auto* w = static_cast<Wanted*>(userData);
        // Both type and address must match, so the same event from another armband is passed over
        // and the run goes on.
        if (zizidu_event_get_type(event) == w->type && zizidu_event_get_mac_address(event) == w->address) {
            // A matching event without an armband would store null here. It would end that one
            // run, but not the loop below, which goes on until found is set or time is up.
            w->found = zizidu_event_get_vav(event);
            return 1;
        }
        return 0;
    };
    // A steady clock keeps the limit at 20 seconds even if the system time is changed during the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The runs are kept short because the deadline is looked at only between them. A run that
    // timed out and one the handler ended both return success, so found tells them apart.
    while (!wanted.found && std::chrono::steady_clock::now() < deadline) {
        // A failed run ends the wait early with null, the same answer as a timeout. Callers must
        // therefore check the handle before using it.
        if (zizidu_run(hub, 20, handler, &wanted, nullptr) != zizidu_success)
            break;
    }
    return wanted.found;
}

// Gives each test a fresh hub on a mock host. The environment is a member, so it exists before
// SetUp makes the hub and is destroyed after TearDown has shut the hub down.
class ZiziduApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which
        // then finds the handle null.
        ASSERT_EQ(zizidu_init_hub(&hub, "com.example.test", nullptr), zizidu_success);
    }

    void TearDown() override
    {
        // Shutting down null is itself an error, so the check avoids a second failure after a
        // failed SetUp. The shutdown can't be left out: the process holds one hub, and a leftover
        // one would make the next SetUp fail with "Hub already instantiated".
        if (hub) {
            EXPECT_EQ(zizidu_shutdown_hub(hub, nullptr), zizidu_success);
        }
    }

    // Pairs with `address` and waits until it is connected.
    zizidu_vav_t connectArmband(std::uint64_t address)
    {
        // This has to be EXPECT: the ASSERT macros return without a value and don't compile in a
        // function that returns one. After a failure here the wait still runs and normally ends in
        // null.
        EXPECT_EQ(zizidu_pair_by_mac_address(hub, address, nullptr), zizidu_success);
        return runUntil(hub, zizidu_event_connected, address);
    }

    hubtest::HostEnvironment environment = hubtest::HostEnvironment::mockHost();
    zizidu_hub_t hub = nullptr;
    // Some pointer that is not the hub.
    int notAHubObject = 0;
    // The address of a real member is non-null and differs from the hub's, so it gets past the
    // null checks and has to be turned down by comparing handles. There is no hub behind it, only
    // an int.
    zizidu_hub_t notTheHub = reinterpret_cast<zizidu_hub_t>(&notAHubObject);
};

// The tables give codes as numbers: 2 is zizidu_error_invalid_argument, as the repeated address
// list shows, being checked against both. The mapping of exceptions to 1, 2 and 3 is tested in
// ZiziduGuard below.
struct Expected {
    zizidu_result_t code;
    std::string message;
};

// Calls `call` with an error slot and checks code, kind and message; then
// again without a slot, which must give the same code.
void expectFailure(const std::string& name, const std::function<zizidu_result_t(zizidu_error_details_t*)>& call,
                   const Expected& expected)
{
    // All cases share the assertion lines below, so without the trace a failure would not tell
    // which case it came from.
    SCOPED_TRACE(name);
    zizidu_error_details_t error = nullptr;
    const zizidu_result_t code = call(&error);
    EXPECT_EQ(code, expected.code);
    // The accessors below need real details, so this stops on null. It returns from this helper
    // only; the caller's loop goes on with its next case.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(zizidu_error_kind(error), code);
    EXPECT_STREQ(zizidu_error_cstring(error), expected.message.c_str());
    // The caller owns the details and frees them. The message text is read through them, so this
    // must come after the comparison above.
    zizidu_free_error_details(error);
    // Because the call runs a second time, a case has to leave the hub as it found it. Those that
    // start a pairing stop it again for this reason.
    EXPECT_EQ(call(nullptr), expected.code);
}

TEST_F(ZiziduApiTest, FailuresGiveTheirCodeKindAndMessage)
{
    // A connected armband is needed so that cases such as a null name or an out-of-range value get
    // past the null armband check and fail for the reason they name.
    zizidu_vav_t vav = connectArmband(kGoodArmband);
    ASSERT_NE(vav, nullptr);
    zizidu_hub_t other = nullptr;
    // The duplicates are first and third, not side by side, so a check that compared only
    // neighbours would miss them. The first two entries alone are distinct.
    const std::uint64_t repeated[] = {kGoodArmband, kOtherGoodArmband, kGoodArmband};
    // One character over the limit of 20.
    const std::string name21(21, 'n');

    // std::function lets lambdas with different captures share one table. It passes a
    // zizidu_error_details_t*, which is the type the lambdas' auto parameter takes.
    struct Case {
        const char* name;
        std::function<zizidu_result_t(zizidu_error_details_t*)> call;
        Expected expected;
    };
    // The rows run in this order, twice each, against the same hub and armband, so state left
    // behind by one row would reach the later ones.
    const Case cases[] = {
        {"init without out_hub", [&](auto e) { return zizidu_init_hub(nullptr, "", e); },
         {2, "out_hub must not be NULL"}},
        {"second hub", [&](auto e) { return zizidu_init_hub(&other, nullptr, e); }, {1, "Hub already instantiated"}},
        // The existing hub is checked before the identifier.
        {"second hub, refused identifier", [&](auto e) { return zizidu_init_hub(&other, "a.b.c", e); },
         {1, "Hub already instantiated"}},
        {"shutdown null", [&](auto e) { return zizidu_shutdown_hub(nullptr, e); }, {2, "hub must not be NULL"}},
        {"shutdown not the hub", [&](auto e) { return zizidu_shutdown_hub(notTheHub, e); }, {1, "Invalid hub"}},
        {"run null hub", [&](auto e) { return zizidu_run(nullptr, 1, keepGoing, nullptr, e); },
         {2, "hub must not be NULL"}},
        // The handler is checked before the hub's identity.
        {"run null handler, not the hub", [&](auto e) { return zizidu_run(notTheHub, 1, nullptr, nullptr, e); },
         {2, "handler must not be NULL"}},
        {"run not the hub", [&](auto e) { return zizidu_run(notTheHub, 1, keepGoing, nullptr, e); },
         {1, "Invalid Hub"}},
        {"pair any null", [&](auto e) { return zizidu_pair_any(nullptr, 1, e); }, {2, "hub must not be NULL"}},
        {"pair any not the hub", [&](auto e) { return zizidu_pair_any(notTheHub, 1, e); }, {1, "Invalid hub"}},
        // The hub's identity is checked before the count.
        {"pair any zero, not the hub", [&](auto e) { return zizidu_pair_any(notTheHub, 0, e); },
         {1, "Invalid hub"}},
        {"pair any zero", [&](auto e) { return zizidu_pair_any(hub, 0, e); },
         {2, "Pairing count must be greater than zero"}},
        // More armbands than there are, so the first pairing is still running
        // when the second call comes.
        {"pair any twice",
         [&](auto e) {
             // Started with a null slot and its result ignored, so that what lands in e can come
             // only from the second call.
             zizidu_pair_any(hub, 100, nullptr);
             // A count of 1 on the real hub is valid in itself, which leaves the running pairing
             // as the reason for refusal.
             const zizidu_result_t code = zizidu_pair_any(hub, 1, e);
             // Stops the pairing after the code is saved and before it is returned. Otherwise it
             // would still be running in the later rows, which expect other errors.
             zizidu_stop_pairing(hub, nullptr);
             return code;
         },
         {3, "Pairing already initiated"}},
        {"pair address zero", [&](auto e) { return zizidu_pair_by_mac_address(hub, 0, e); },
         {2, "MAC address cannot be zero"}},
        {"pair address above 48 bits", [&](auto e) { return zizidu_pair_by_mac_address(hub, 1ull << 48, e); },
         {2, "MAC address must be a 48-bit number"}},
        {"pair address null", [&](auto e) { return zizidu_pair_by_mac_address(nullptr, kGoodArmband, e); },
         {2, "hub must not be NULL"}},
        {"pair address not the hub", [&](auto e) { return zizidu_pair_by_mac_address(notTheHub, kGoodArmband, e); },
         {1, "Invalid hub"}},
        {"pair addresses: null hub before null array",
         [&](auto e) { return zizidu_pair_by_mac_addresses(nullptr, nullptr, 1, e); }, {2, "hub must not be NULL"}},
        {"pair addresses with a zero",
         [&](auto e) {
             // The zero comes second, after a good address, so the check has to look beyond the
             // first entry to find it.
             const std::uint64_t withZero[] = {kGoodArmband, 0};
             return zizidu_pair_by_mac_addresses(hub, withZero, 2, e);
         },
         {2, "MAC address cannot be zero"}},
        {"pair addresses null array", [&](auto e) { return zizidu_pair_by_mac_addresses(hub, nullptr, 1, e); },
         {2, "mac_addresses must not be NULL"}},
        {"pair addresses: hub before array",
         [&](auto e) { return zizidu_pair_by_mac_addresses(notTheHub, nullptr, 1, e); }, {1, "Invalid hub"}},
        {"pair addresses repeated", [&](auto e) { return zizidu_pair_by_mac_addresses(hub, repeated, 3, e); },
         {2, "MAC addresses must be unique"}},
        {"stop pairing null", [&](auto e) { return zizidu_stop_pairing(nullptr, e); }, {2, "hub must not be NULL"}},
        {"stop pairing not the hub", [&](auto e) { return zizidu_stop_pairing(notTheHub, e); }, {1, "Invalid hub"}},
        {"cancel zero", [&](auto e) { return zizidu_cancel_pairing_by_mac_address(hub, 0, e); },
         {2, "MAC address cannot be zero"}},
        {"cancel above 48 bits", [&](auto e) { return zizidu_cancel_pairing_by_mac_address(hub, 1ull << 48, e); },
         {2, "MAC address must be a 48-bit number"}},
        {"cancel null", [&](auto e) { return zizidu_cancel_pairing_by_mac_address(nullptr, 1, e); },
         {2, "hub must not be NULL"}},
        {"cancel not the hub", [&](auto e) { return zizidu_cancel_pairing_by_mac_address(notTheHub, 1, e); },
         {1, "Invalid hub"}},
        {"unpair null hub before null vav", [&](auto e) { return zizidu_unpair(nullptr, nullptr, e); },
         {2, "hub must not be NULL"}},
        // The armband is checked before the hub's identity.
        {"unpair null vav, not the hub", [&](auto e) { return zizidu_unpair(notTheHub, nullptr, e); },
         {2, "vav must not be NULL"}},
        {"unpair not the hub", [&](auto e) { return zizidu_unpair(notTheHub, vav, e); }, {1, "Invalid hub"}},
        {"unpair while pairing",
         [&](auto e) {
             // Hub and armband are both valid here, so only the running pairing stands in the way.
             // The refusal matters to the rows below as well: they go on using the same armband.
             zizidu_pair_any(hub, 100, nullptr);
             const zizidu_result_t code = zizidu_unpair(hub, vav, e);
             zizidu_stop_pairing(hub, nullptr);
             return code;
         },
         {3, "Cannot unpair while pairing"}},
        {"locking policy null", [&](auto e) { return zizidu_set_locking_policy(nullptr, 0, e); },
         {2, "hub must not be NULL"}},
        {"locking policy not the hub", [&](auto e) { return zizidu_set_locking_policy(notTheHub, 0, e); },
         {1, "Invalid hub"}},
        {"vibrate pattern: null vav before null pattern", [&](auto e) { return zizidu_vibrate_pattern(nullptr, nullptr, e); },
         {2, "vav must not be NULL"}},
        {"set name null", [&](auto e) { return zizidu_set_name(vav, nullptr, e); }, {2, "name must not be NULL"}},
        {"set name 21 characters", [&](auto e) { return zizidu_set_name(vav, name21.c_str(), e); },
         {2, "name exceeds maximum length"}},
        {"vibrate pattern null", [&](auto e) { return zizidu_vibrate_pattern(vav, nullptr, e); },
         {2, "pattern must not be NULL"}},
        // Narrower values are refused rather than cut down to another value.
        {"EMG parameter above 16 bits", [&](auto e) { return zizidu_set_emg_mode_ex(vav, 1, 0x10000, e); },
         {2, "emg_parameter is out of range"}},
        {"classifier index above 8 bits", [&](auto e) { return zizidu_set_active_classifier(vav, 1, 256, e); },
         {2, "classifier_index is out of range"}},
        {"queue length above 16 bits", [&](auto e) { return zizidu_trim_event_queue(vav, 0x10000, e); },
         {2, "maximum_length is out of range"}},
        {"pattern create null", [&](auto e) { return zizidu_vibration_pattern_create(nullptr, e); },
         {2, "out_pattern must not be NULL"}},
        {"pattern add null", [&](auto e) { return zizidu_vibration_pattern_add_step(nullptr, 1, 1, e); },
         {2, "pattern must not be NULL"}},
        {"pattern seventh step",
         [&](auto e) {
             // A new pattern is made on each call because expectFailure calls twice. With a shared
             // one, the six steps that must succeed would already be used up the second time.
             zizidu_vibration_pattern_t pattern = nullptr;
             zizidu_vibration_pattern_create(&pattern, nullptr);
             // Six steps is the limit: i runs from 0 to 5 and each add succeeds, so the add after
             // the loop is the seventh and is refused.
             for (int i = 0; i < 6; ++i)
                 EXPECT_EQ(zizidu_vibration_pattern_add_step(pattern, 300, 200, nullptr), zizidu_success);
             const zizidu_result_t code = zizidu_vibration_pattern_add_step(pattern, 300, 200, e);
             // The refused step doesn't release the pattern, so it is freed here by its creator.
             zizidu_vibration_pattern_free(pattern);
             return code;
         },
         {1, "Cannot add any more steps to this vibration pattern; maximum number of steps reached."}},
    };
    for (const Case& c : cases)
        expectFailure(c.name, c.call, c.expected);
    // The table asks for a second hub in two rows, each called twice. None of those four refusals
    // may write to the out parameter.
    EXPECT_EQ(other, nullptr);
}

TEST_F(ZiziduApiTest, EveryArmbandCommandRefusesANullArmband)
{
    // A real pattern leaves the null armband as the one wrong argument when zizidu_vibrate_pattern
    // is called.
    zizidu_vibration_pattern_t pattern = nullptr;
    ASSERT_EQ(zizidu_vibration_pattern_create(&pattern, nullptr), zizidu_success);
    using Call = std::function<zizidu_result_t(zizidu_error_details_t*)>;
    // Most of these pass plain values beside the null armband. zizidu_set_name gets a null name
    // too, which shows that the armband is checked before the name.
    const std::vector<Call> calls = {
        [](auto e) { return zizidu_lock(nullptr, e); },
        [](auto e) { return zizidu_unlock(nullptr, 1, e); },
        [](auto e) { return zizidu_notify_user_action(nullptr, 0, e); },
        [](auto e) { return zizidu_deep_sleep(nullptr, e); },
        [](auto e) { return zizidu_request_battery_level(nullptr, e); },
        [](auto e) { return zizidu_request_rssi(nullptr, e); },
        [](auto e) { return zizidu_ping(nullptr, 0, e); },
        [](auto e) { return zizidu_set_classifier_mode(nullptr, 0, e); },
        [](auto e) { return zizidu_set_active_classifier(nullptr, 0, 0, e); },
        [](auto e) { return zizidu_set_emg_mode(nullptr, 0, e); },
        [](auto e) { return zizidu_set_emg_mode_ex(nullptr, 0, 200, e); },
        [](auto e) { return zizidu_set_imu_mode(nullptr, 0, e); },
        [](auto e) { return zizidu_set_log_mode(nullptr, 0, e); },
        [](auto e) { return zizidu_set_sleep_mode(nullptr, 0, e); },
        [](auto e) { return zizidu_set_name(nullptr, nullptr, e); },
        [](auto e) { return zizidu_trim_event_queue(nullptr, 0, e); },
        [](auto e) { return zizidu_vibrate(nullptr, 0, e); },
        [&](auto e) { return zizidu_vibrate_pattern(nullptr, pattern, e); },
    };
    // The entries have no names, so a failure is reported by position counted from 0: "command 3"
    // is zizidu_deep_sleep.
    for (std::size_t i = 0; i < calls.size(); ++i)
        expectFailure("command " + std::to_string(i), calls[i], {2, "vav must not be NULL"});
    // The last lambda holds the pattern by reference, so it can be freed only after the loop has
    // made its calls.
    zizidu_vibration_pattern_free(pattern);
}

TEST_F(ZiziduApiTest, SessionRefusalsComeThroughWithTheirMessages)
{
    // An armband with too old firmware is rejected at its first connection.
    ASSERT_EQ(zizidu_pair_by_mac_address(hub, kOldFirmwareArmband, nullptr), zizidu_success);
    // A rejected armband still has a handle, and the event hands it out. The commands below can
    // thus be refused for the rejection and not for a null armband.
    zizidu_vav_t rejected = runUntil(hub, zizidu_event_firmware_version_mismatch, kOldFirmwareArmband);
    ASSERT_NE(rejected, nullptr);
    // The quoted part of the message names the refused command and the rest gives the reason, so
    // the same reason reads differently for lock and for set EMG mode.
    expectFailure("lock", [&](auto e) { return zizidu_lock(rejected, e); },
                  {1, "Unable to \"lock Vav\"; Vav has been rejected"});
    expectFailure("set EMG mode", [&](auto e) { return zizidu_set_emg_mode(rejected, 2, e); },
                  {1, "Unable to \"set EMG mode\"; Vav has been rejected"});

    // An armband that was unpaired refuses what needs a paired one.
    zizidu_vav_t vav = connectArmband(kGoodArmband);
    ASSERT_NE(vav, nullptr);
    // Unpairing is refused while a pairing runs, so this comes after the wait for the connection.
    ASSERT_EQ(zizidu_unpair(hub, vav, nullptr), zizidu_success);
    // Waits for the unpaired event before trying the commands, and checks that it carries the same
    // handle as the connection did. As vav is not null, a timeout fails here too.
    ASSERT_EQ(runUntil(hub, zizidu_event_unpaired, kGoodArmband), vav);
    expectFailure("lock unpaired", [&](auto e) { return zizidu_lock(vav, e); },
                  {1, "Unable to \"lock Vav\"; Vav is not paired"});
    expectFailure("set name unpaired", [&](auto e) { return zizidu_set_name(vav, "x", e); },
                  {1, "Unable to \"set name\"; Vav is not paired"});
    expectFailure("vibrate unpaired", [&](auto e) { return zizidu_vibrate(vav, 1, e); },
                  {1, "Unable to \"vibrate\"; Vav is not paired"});
}

TEST_F(ZiziduApiTest, SuccessLeavesTheErrorSlotAlone)
{
    zizidu_vav_t vav = connectArmband(kGoodArmband);
    ASSERT_NE(vav, nullptr);
    // A non-null marker is used because a slot that started as null would look the same whether a
    // call left it alone or cleared it. It is only compared, never read through or freed.
    const auto sentinel = reinterpret_cast<zizidu_error_details_t>(&notAHubObject);
    zizidu_error_details_t slot = sentinel;
    EXPECT_EQ(zizidu_set_locking_policy(hub, zizidu_locking_policy_none, &slot), zizidu_success);
    EXPECT_EQ(zizidu_vibrate(vav, 1, &slot), zizidu_success);
    // The armband is already connected, so there is no pairing left to cancel; that counts as
    // success.
    EXPECT_EQ(zizidu_cancel_pairing_by_mac_address(hub, kGoodArmband, &slot), zizidu_success);
    // The handler never asks to stop, so this run ends by its time limit, which is also a success.
    EXPECT_EQ(zizidu_run(hub, 1, keepGoing, nullptr, &slot), zizidu_success);
    EXPECT_EQ(slot, sentinel);
}

TEST_F(ZiziduApiTest, ARefusedAddressListLeavesPairingAsItWas)
{
    // One array serves three lists by length: all 3 entries hold a duplicate, 0 entries are an
    // empty list, and the first 2 are distinct.
    const std::uint64_t repeated[] = {kGoodArmband, kOtherGoodArmband, kGoodArmband};
    // The good entries before the duplicate must not start a pairing either. If they did, the last
    // call would fail with "Pairing already initiated".
    EXPECT_EQ(zizidu_pair_by_mac_addresses(hub, repeated, 3, nullptr), zizidu_error_invalid_argument);
    // An empty list pairs with nothing and starts no pairing either.
    EXPECT_EQ(zizidu_pair_by_mac_addresses(hub, repeated, 0, nullptr), zizidu_success);
    // No pairing is running, so a new one may start and completes.
    EXPECT_EQ(zizidu_pair_by_mac_addresses(hub, repeated, 2, nullptr), zizidu_success);
    // Waits for the second address, so a pairing that took only the first entry of the list would
    // fail here.
    EXPECT_NE(runUntil(hub, zizidu_event_connected, kOtherGoodArmband), nullptr);
}

TEST_F(ZiziduApiTest, NameIsCheckedAtTwentyCharactersAndEarlierTextsStayReadable)
{
    zizidu_vav_t vav = connectArmband(kGoodArmband);
    ASSERT_NE(vav, nullptr);
    // The pointer itself is kept, not a copy of the text, because the test is about how long that
    // pointer stays good.
    const char* before = zizidu_vav_get_name(vav);
    EXPECT_STREQ(before, "Mock Vav");

    const std::string name20 = "Twenty characters!!!";
    // Guards the test's own data: a shorter text would still be accepted below, but would no
    // longer test the limit.
    ASSERT_EQ(name20.size(), 20u);
    ASSERT_EQ(zizidu_set_name(vav, name20.c_str(), nullptr), zizidu_success);
    // Comparing with a std::string compares the characters, not the pointers.
    EXPECT_EQ(zizidu_vav_get_name(vav), name20);
    // The text handed out before the rename is still there to read.
    EXPECT_STREQ(before, "Mock Vav");

    // A name need not end within the limit: only 21 characters are looked at.
    char unterminated[21];
    // Fills all 21 bytes and leaves no terminator. The character at index 20 already proves the
    // name too long, so a read beyond it would leave the array.
    std::memset(unterminated, 'x', sizeof unterminated);
    EXPECT_EQ(zizidu_set_name(vav, unterminated, nullptr), zizidu_error_invalid_argument);
}

// A name read on one thread must stay readable while another renames the
// armband: the text handed out never points into the session.
TEST_F(ZiziduApiTest, NamesStayReadableWhileAnotherThreadRenames)
{
    zizidu_vav_t vav = connectArmband(kGoodArmband);
    ASSERT_NE(vav, nullptr);
    // Written by one thread and read by the other, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        // Even values of i set "Another name" and odd ones "Name one", so the text changes with
        // each rename and reads can fall in between.
        for (int i = 0; i < 200; ++i)
            zizidu_set_name(vav, i % 2 ? "Name one" : "Another name", nullptr);
        // Set after the last rename, so the reading loop covers the whole time in which names
        // change.
        done = true;
    });
    // Lists the name at connection and the two that the renamer sets. A mixture of two names
    // matches none of them. Building the std::string reads the text up to its terminator.
    const auto known = [](const std::string& text) {
        return text == "Mock Vav" || text == "Name one" || text == "Another name";
    };
    // Read at once, and again after all the renames.
    std::vector<const char*> kept;
    while (!done) {
        const char* name = zizidu_vav_get_name(vav);
        EXPECT_TRUE(known(name)) << name;
        // Bounds the memory and the second check; names beyond the first 10000 are still read and
        // checked once.
        if (kept.size() < 10000)
            kept.push_back(name);
    }
    // The kept pointers are checked after the join, when no rename can still be running. A
    // std::thread that is destroyed without being joined would also end the process.
    renamer.join();
    for (const char* name : kept)
        EXPECT_TRUE(known(name)) << name;
}

TEST_F(ZiziduApiTest, RunEndsAtOnceWhenTheHandlerSaysSo)
{
    // With no deadline, only the handler can end the call. The mock host
    // reports the dongle at start, so there is one event to answer.
    int calls = 0;
    // Counts its calls through the user pointer and returns 1 at once, so a second call would show
    // up in the count.
    auto stop = [](void* userData, const zizidu_event_t*) -> int {
        ++*static_cast<int*>(userData);
        return 1;
    };
    EXPECT_EQ(zizidu_run(hub, 0, stop, &calls, nullptr), zizidu_success);
    // One call and no more: after the handler has returned 1, no further event may be delivered in
    // this run.
    EXPECT_EQ(calls, 1);
}

// Doesn't use the fixture, whose own hub would stand in the way of the ones made here. That leaves
// this test to shut down each hub it makes.
TEST(ZiziduHubLifecycle, OneHubAtATime)
{
    // Declared first, so it is destroyed last, after the final hub has been shut down.
    const auto environment = hubtest::HostEnvironment::mockHost();
    zizidu_hub_t hub = nullptr;
    zizidu_error_details_t error = nullptr;
    EXPECT_EQ(zizidu_init_hub(&hub, "a.b.c", &error), zizidu_error_invalid_argument);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(zizidu_error_cstring(error), "Invalid application identifier");
    zizidu_free_error_details(error);
    // A refused init leaves the out parameter as it was.
    EXPECT_EQ(hub, nullptr);

    // The refused identifier made no hub, so this one can be made.
    ASSERT_EQ(zizidu_init_hub(&hub, nullptr, nullptr), zizidu_success);
    // Keeps the old handle under its own name, since hub is used again for the last init.
    zizidu_hub_t first = hub;
    ASSERT_EQ(zizidu_shutdown_hub(hub, nullptr), zizidu_success);

    // A stale handle is no hub; zizidu_run names it differently, and checks
    // its handler first.
    const auto expectStale = [](const std::function<zizidu_result_t(zizidu_error_details_t*)>& call,
                                zizidu_result_t expectedCode, const char* message) {
        // Works like the first half of expectFailure, with a single call. A fatal failure returns
        // from this lambda only, and the remaining checks still run.
        zizidu_error_details_t details = nullptr;
        EXPECT_EQ(call(&details), expectedCode);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(zizidu_error_kind(details), expectedCode);
        EXPECT_STREQ(zizidu_error_cstring(details), message);
        zizidu_free_error_details(details);
    };
    // A second shutdown with the same handle is an ordinary error, not a second release.
    expectStale([&](auto e) { return zizidu_shutdown_hub(first, e); }, 1, "Invalid hub");
    expectStale([&](auto e) { return zizidu_pair_any(first, 1, e); }, 1, "Invalid hub");
    expectStale([&](auto e) { return zizidu_run(first, 1, [](void*, const zizidu_event_t*) { return 0; }, nullptr, e); },
                1, "Invalid Hub");
    expectStale([&](auto e) { return zizidu_run(first, 1, nullptr, nullptr, e); }, 2, "handler must not be NULL");

    // A hub can be made again once the previous one is shut down. The shutdown that follows leaves
    // the process without one for the tests after it.
    ASSERT_EQ(zizidu_init_hub(&hub, "", nullptr), zizidu_success);
    EXPECT_EQ(zizidu_shutdown_hub(hub, nullptr), zizidu_success);
}

// Runs guardedCall directly with bodies that throw, so the translation is tested without going
// through a hub function.
TEST(ZiziduGuard, ExceptionsBecomeResultsOfTheirKind)
{
    struct Case {
        const char* name;
        std::function<void()> body;
        zizidu_result_t code;
        const char* message;
    };
    // InvalidArgument gives 2, RuntimeError gives 3 and the rest give 1. The class decides, not
    // the carried kind: ApiError("plain", 2) still comes out as 1. The thrown int has no text of
    // its own, so it gets a fixed message.
    const Case cases[] = {
        {"invalid argument", [] { throw zizidu_common::InvalidArgument("bad"); }, 2, "bad"},
        {"runtime error", [] { throw zizidu_common::RuntimeError("state"); }, 3, "state"},
        // A plain ApiError is not one of the two library classes, whatever
        // kind it carries.
        {"plain ApiError", [] { throw zizidu_common::ApiError("plain", 2); }, 1, "plain"},
        {"std::invalid_argument", [] { throw std::invalid_argument("Invalid hub"); }, 1, "Invalid hub"},
        {"allocation failure", [] { throw std::bad_alloc(); }, 1, std::bad_alloc().what()},
        {"not an exception", [] { throw 42; }, 1, "Unknown internal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zizidu_error_details_t error = nullptr;
        EXPECT_EQ(zizidu::guardedCall(&error, c.body), c.code);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(zizidu_error_kind(error), c.code);
        EXPECT_STREQ(zizidu_error_cstring(error), c.message);
        zizidu_free_error_details(error);
        // The body throws anew on this call. Without a slot the code must be the same, and the
        // exception must still not escape.
        EXPECT_EQ(zizidu::guardedCall(nullptr, c.body), c.code);
    }
}

TEST(ZiziduEventAccessors, ScaleTheirFieldsAndGiveZeroPastThem)
{
    zizidu::gatt::ImuValue imu;
    // A raw 16384 stands for 1.0 in the orientation, so w reads 1.0 and x, at -8192, reads -0.5.
    // Index 0 is x and index 3 is w, although w is set first here.
    imu.w = 16384;
    imu.x = -8192;
    // Divided by 2048: -1024 gives -0.5, and the raw 1 gives 1/2048, which would be lost if the
    // division were done in integers.
    imu.accelerometer = {2048, -1024, 1};
    // Divided by 16, so -32 reads as -2.0.
    imu.gyroscope = {16, 0, -32};
    const zizidu::Event orientation = zizidu::Event::orientation(7, nullptr, imu);
    EXPECT_EQ(zizidu_event_get_type(&orientation), zizidu_event_orientation);
    EXPECT_EQ(zizidu_event_get_timestamp(&orientation), 7u);
    EXPECT_FLOAT_EQ(zizidu_event_get_orientation(&orientation, 0), -0.5f);
    EXPECT_FLOAT_EQ(zizidu_event_get_orientation(&orientation, 3), 1.0f);
    EXPECT_FLOAT_EQ(zizidu_event_get_accelerometer(&orientation, 1), -0.5f);
    EXPECT_FLOAT_EQ(zizidu_event_get_accelerometer(&orientation, 2), 1.0f / 2048.0f);
    EXPECT_FLOAT_EQ(zizidu_event_get_gyroscope(&orientation, 2), -2.0f);
    // Each index here is one past the last: the orientation has four values, the accelerometer and
    // gyroscope three each. Such a zero can't be told from a real reading of zero, so callers have
    // to keep to the range.
    EXPECT_EQ(zizidu_event_get_orientation(&orientation, 4), 0.0f);
    EXPECT_EQ(zizidu_event_get_accelerometer(&orientation, 3), 0.0f);
    EXPECT_EQ(zizidu_event_get_gyroscope(&orientation, 3), 0.0f);

    zizidu::gatt::EmgSample sample{};
    // Fills all channels with the same non-zero value, so index 7 reads -5 with its sign kept,
    // while the 0 at index 8 can't have come from a channel.
    sample.fill(-5);
    const zizidu::Event emg = zizidu::Event::emg(1, nullptr, sample);
    EXPECT_EQ(zizidu_event_get_emg(&emg, 7), -5);
    EXPECT_EQ(zizidu_event_get_emg(&emg, 8), 0);

    // A dongle event has no armband to read through.
    const zizidu::Event dongle = zizidu::Event::dongleConnected(1);
    EXPECT_EQ(zizidu_event_get_vav(&dongle), nullptr);
    // Pairing refuses address 0, so it can stand for "no armband" here. It also means that
    // runUntil never takes a dongle event for one from a real armband.
    EXPECT_EQ(zizidu_event_get_mac_address(&dongle), 0u);
}

TEST(ZiziduText, MacAddressesAndNullHandles)
{
    // The text starts with the lowest byte: 0x66 comes first and 0x11, the highest of the six,
    // last. The string belongs to the caller, who frees it after use.
    zizidu_string_t text = zizidu_mac_address_to_string(0x112233445566ull);
    EXPECT_STREQ(zizidu_string_c_str(text), "66-55-44-33-22-11");
    zizidu_string_free(text);
    EXPECT_EQ(zizidu_string_to_mac_address("66-55-44-33-22-11"), 0x112233445566ull);
    // Colons are not accepted as separators. Text that can't be read gives 0, which is not a valid
    // address to pair with.
    EXPECT_EQ(zizidu_string_to_mac_address("66:55:44:33:22:11"), 0u);
    EXPECT_EQ(zizidu_string_to_mac_address(nullptr), 0u);
    EXPECT_EQ(zizidu_string_c_str(nullptr), nullptr);
    // The three free functions take null and do nothing, so callers can release a handle that was
    // never filled in without checking it.
    zizidu_string_free(nullptr);
    zizidu_free_error_details(nullptr);
    zizidu_vibration_pattern_free(nullptr);
}

} // namespace
