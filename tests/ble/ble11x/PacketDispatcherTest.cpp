/*
 * Sends hand-built packets through a fake source into a PacketDispatcher and checks which handler
 * operations run. The dispatcher installs its callback in the source when constructed; each
 * emitted packet is then matched by class, id and kind and passed to the registered handlers
 * before emit() returns, so logs can be read straight away. Besides routing, the tests fix the
 * rules for registration: order, duplicates, and changes made by a handler while a packet is being
 * dispatched.
 */
#include "ble/ble11x/PacketDispatcher.h"

#include "tests/ble/ble11x/RecordingPacketHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace libble::ble11x;
using libble::ble11x::test::RecordingPacketHandler;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr std::uint8_t kResponse = 0x00;
constexpr std::uint8_t kEvent = 0x80;

// The header is kind, payload length, class, id. The length gets a single byte and the copy is
// unchecked, so a payload must stay under 256 bytes and fit the packet's own payload area.
Packet makePacket(std::uint8_t kind, std::uint8_t messageClass, std::uint8_t id, const Bytes& payload)
{
    Packet packet;
    packet.header()[0] = kind;
    packet.header()[1] = static_cast<std::uint8_t>(payload.size());
    packet.header()[2] = messageClass;
    packet.header()[3] = id;
    std::copy(payload.begin(), payload.end(), packet.payload());
    return packet;
}

class FakeSource : public IPacketSource {
public:
    void setPacketHandler(PacketHandler handler) override { handler_ = std::move(handler); }
    void emit(const Packet& packet) { handler_(packet); }
    bool hasHandler() const { return static_cast<bool>(handler_); }

private:
    PacketHandler handler_;
};

// Runs `action` from inside its first operation call, then records as usual.
class ActingHandler : public RecordingPacketHandler {
public:
    std::function<void()> action;

    void onSystemHelloResponse() override
    {
        // The action is moved out before it runs, so it happens only on the first hello and stays
        // alive while it executes, even though the member is already empty.
        if (auto a = std::exchange(action, nullptr))
            a();
        // Recording comes after the action, so the actor logs this packet even if the action has
        // just unregistered it.
        RecordingPacketHandler::onSystemHelloResponse();
    }
};

const Packet kHello = makePacket(kResponse, 0, 1, {});

class PacketDispatcherTest : public ::testing::Test {
protected:
    // The source must outlive the dispatcher, which clears the source's handler when it is
    // destroyed.
    FakeSource source;
    PacketDispatcher dispatcher{ source };
    RecordingPacketHandler first;
};

} // namespace

TEST_F(PacketDispatcherTest, RoutesEachMessageByClassIdAndKind)
{
    struct Case {
        Packet packet;
        const char* expected; // nullptr: ignored
    };
    // Payloads are raw wire bytes, with 16-bit values low byte first: 0x81 0x01 reads as 0x0181,
    // or 385, and 0x13 0x02 as 531. The RSSI byte is signed, so 0xC8 becomes -56. In the attribute
    // value event, 0x19 0 is handle 25 and the 3 is the length of the data behind it.
    const Case cases[] = {
        { makePacket(kEvent, 6, 0, { 0xC0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 2, 0xAA, 0xBB }), "scan_response 6 data 2" },
        { makePacket(kResponse, 6, 2, { 0x81, 0x01 }), "discover 385" },
        { makePacket(kResponse, 6, 3, { 0, 0, 4 }), "connect_direct 0 4" },
        { makePacket(kResponse, 6, 5, { 1, 0, 2 }), "connect_selective 1 2" },
        { makePacket(kResponse, 6, 4, { 0x81, 0x01 }), "end_procedure 385" },
        { makePacket(kEvent, 3, 0, { 1, 5, 1, 2, 3, 4, 5, 6, 0, 6, 0, 64, 0, 0, 0, 0xFF }), "status 1 flags 5" },
        { makePacket(kEvent, 3, 4, { 2, 0x13, 0x02 }), "disconnected 2 reason 531" },
        { makePacket(kResponse, 3, 1, { 3, 0xC8 }), "get_rssi 3 -56" },
        { makePacket(kEvent, 4, 1, { 1, 0, 0, 0x19, 0 }), "procedure_completed 1 0 25" },
        { makePacket(kEvent, 4, 5, { 1, 0x19, 0, 0, 3, 1, 2, 3 }), "attribute_value 25 data 3" },
        { kHello, "hello" },
        { makePacket(kResponse, 0, 8, { 1, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0 }), "get_info 1.2.1" },
        { makePacket(kResponse, 0, 6, { 8 }), "get_connections 8" },
        { makePacket(kResponse, 0, 12, {}), "whitelist_clear" },
        { makePacket(kResponse, 0, 10, { 0, 0 }), "whitelist_append 0" },
        { makePacket(kResponse, 4, 4, { 1, 0x81, 0x01 }), "read_by_handle 1 385" },
        { makePacket(kResponse, 4, 5, { 1, 0, 0 }), "attribute_write 1 0" },
        // Not handled: other ids, the other kind of a handled (class, id), other classes.
        { makePacket(kResponse, 0, 2, { 0 }), nullptr },
        { makePacket(kEvent, 0, 1, {}), nullptr },
        { makePacket(kResponse, 3, 0, { 1, 0, 0 }), nullptr },
        { makePacket(kResponse, 6, 0, {}), nullptr },
        { makePacket(kEvent, 7, 0, { 1 }), nullptr },
        { makePacket(kEvent, 0xFF, 0xFF, {}), nullptr },
    };
    dispatcher.addHandler(&first);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "ignored");
        // The log grows across all cases, so each one is judged by how many entries it adds:
        // exactly one when handled, none when ignored.
        const std::size_t before = first.log().size();
        source.emit(c.packet);
        const auto log = first.log();
        if (c.expected) {
            // This has to be fatal, because log.back() on an empty log would be undefined.
            ASSERT_EQ(log.size(), before + 1);
            EXPECT_EQ(log.back(), c.expected);
        } else {
            EXPECT_EQ(log.size(), before);
        }
    }
}

TEST_F(PacketDispatcherTest, WrongPayloadSizeThrowsBeforeAnyHandlerRuns)
{
    dispatcher.addHandler(&first);
    try {
        // A get_rssi response carries two bytes, as in the routing table above, and this one has
        // three. The exception travels out of emit() to whoever delivered the packet.
        source.emit(makePacket(kResponse, 3, 1, { 1, 2, 3 }));
        // FAIL() records a failure and returns instead of throwing, so the catch below cannot hide
        // it.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Packet::payload_as(): Payload size does not match type being converted to.");
    }
    EXPECT_THAT(first.log(), IsEmpty());
}

TEST_F(PacketDispatcherTest, CallsHandlersInRegistrationOrderOnceEach)
{
    std::vector<std::string> order;
    struct Named : IPacketHandler {
        Named(std::vector<std::string>& out, std::string name)
            : out(out)
            , name(std::move(name))
        {
        }
        void onSystemHelloResponse() override { out.push_back(name); }
        std::vector<std::string>& out;
        std::string name;
    } a(order, "a"), b(order, "b");

    // b is registered first although a is constructed first, which shows that the order comes from
    // addHandler(). The second registration of b neither adds a call nor moves it behind a.
    dispatcher.addHandler(&b);
    dispatcher.addHandler(&a);
    dispatcher.addHandler(&b);
    source.emit(kHello);
    EXPECT_THAT(order, ElementsAre("b", "a"));

    // One removal is enough even though b was added twice; only a sees the second hello.
    dispatcher.removeHandler(&b);
    source.emit(kHello);
    EXPECT_THAT(order, ElementsAre("b", "a", "a"));
}

// Procedures unregister themselves (and start others) from inside their own
// handler operations.
TEST(PacketDispatcherReentrancy, HandlersChangedDuringADispatchTakeEffectSafely)
{
    struct Case {
        const char* name;
        bool laterRegistered; // registered behind the actor before the first packet
        std::function<void(PacketDispatcher&, IPacketHandler& actor, IPacketHandler& later)> act;
        // Both lists hold later's complete log at that point, so the second includes anything
        // recorded for the first packet.
        std::vector<std::string> laterAfterFirst;
        std::vector<std::string> laterAfterSecond;
    };
    const Case cases[] = {
        { "a handler removed meanwhile is not called", true,
            [](PacketDispatcher& d, IPacketHandler&, IPacketHandler& later) { d.removeHandler(&later); }, {}, {} },
        { "a handler added meanwhile is called from the next packet on", false,
            [](PacketDispatcher& d, IPacketHandler& actor, IPacketHandler& later) {
                // The actor unregisters itself from inside its own operation, as a finishing
                // procedure does, and its successor must not see the packet still being
                // dispatched.
                d.removeHandler(&actor);
                d.addHandler(&later);
            },
            {}, { "hello" } },
        { "a handler removed and added again waits for the next packet", true,
            [](PacketDispatcher& d, IPacketHandler&, IPacketHandler& later) {
                // later is registered again by the time its turn would come, so checking
                // membership alone would call it. The new registration must count from the next
                // packet.
                d.removeHandler(&later);
                d.addHandler(&later);
            },
            {}, { "hello" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        PacketDispatcher dispatcher(source);
        ActingHandler actor;
        RecordingPacketHandler later;
        actor.action = [&] { c.act(dispatcher, actor, later); };
        dispatcher.addHandler(&actor);
        if (c.laterRegistered)
            dispatcher.addHandler(&later);

        // The first hello triggers the change in the middle of the dispatch; the second shows the
        // handler list that resulted.
        source.emit(kHello);
        EXPECT_EQ(later.log(), c.laterAfterFirst);
        source.emit(kHello);
        EXPECT_EQ(later.log(), c.laterAfterSecond);
    }
}

TEST(PacketDispatcherLifetime, InstallsItselfInItsSourceAndLeavesOnDestruction)
{
    FakeSource source;
    {
        PacketDispatcher dispatcher(source);
        EXPECT_TRUE(source.hasHandler());
    }
    // A source that outlives its dispatcher must not keep a callback into the destroyed object.
    EXPECT_FALSE(source.hasHandler());
}
