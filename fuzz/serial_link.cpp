// The dongle's serial stream, from the framing of the reader/writer through
// the dispatcher to the GAP procedures, on a scripted serial port and a
// manual clock. The input is a script of steps: bytes arriving in chunks of
// any size, time passing, the owner's GAP requests and read errors.
//
// Asserts besides "no crash": what the host writes is whole BGAPI commands
// with at most 60 payload bytes each, and every attribute value and
// advertisement a handler sees stands, with its fixed part and a length byte
// at least as long, in the bytes that arrived.
#include "ble/ble11x/BgapiMessageTable.h"
#include "ble/ble11x/GapCoordinator.h"
#include "ble/ble11x/IHandshakeProcedure.h"
#include "ble/ble11x/PacketDispatcher.h"
#include "ble/ble11x/PacketReaderWriter.h"
#include "ble/ble11x/ProcedureFactory.h"
#include "fuzz/support/ByteScript.h"
#include "fuzz/support/Checks.h"
#include "tests/ble/ble11x/support/ManualAsyncContext.h"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace libble::ble11x;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Whether `fixed` followed by a length byte >= array.size() and then `array`
// stands anywhere in `stream`.
bool arrived(const Bytes& stream, const Bytes& fixed, const Bytes& array)
{
    auto from = stream.begin();
    while (true) {
        auto at = std::search(from, stream.end(), fixed.begin(), fixed.end());
        if (at == stream.end())
            return false;
        auto lengthByte = at + static_cast<std::ptrdiff_t>(fixed.size());
        if (lengthByte != stream.end() && *lengthByte >= array.size() &&
            static_cast<std::size_t>(stream.end() - (lengthByte + 1)) >= array.size() &&
            std::equal(array.begin(), array.end(), lengthByte + 1))
            return true;
        from = at + 1;
    }
}

class CheckingHandler : public IPacketHandler {
public:
    explicit CheckingHandler(const Bytes& delivered)
        : delivered_(delivered)
    {
    }

    void onAttclientAttributeValue(const ble_msg_attclient_attribute_value_evt_t& event) override
    {
        fuzzcheck::require(event.value.size() <= Packet::kMaxPayloadSize - 5, "attribute value longer than a packet");
        const Bytes fixed{ event.connection, std::uint8_t(event.atthandle), std::uint8_t(event.atthandle >> 8),
            event.type };
        fuzzcheck::require(arrived(delivered_, fixed, Bytes(event.value.begin(), event.value.end())),
            "attribute value that never arrived");
    }

    void onGapScanResponse(const ble_msg_gap_scan_response_evt_t& event) override
    {
        fuzzcheck::require(event.data.size() <= Packet::kMaxPayloadSize - 11, "advertisement longer than a packet");
        Bytes fixed{ std::uint8_t(event.rssi), event.packet_type };
        fixed.insert(fixed.end(), event.sender.begin(), event.sender.end());
        fixed.push_back(event.address_type);
        fixed.push_back(event.bond);
        fuzzcheck::require(arrived(delivered_, fixed, event.data), "advertisement that never arrived");
    }

private:
    const Bytes& delivered_;
};

bool isKnownCommand(std::uint8_t messageClass, std::uint8_t id)
{
    for (std::size_t i = 0; i < kBgapiFirstResponseIndex; ++i) {
        const BgapiMessageRow& row = bgapiMessageTable[i];
        if (!row.isEvent() && row.messageClass() == messageClass && row.messageId() == id)
            return true;
    }
    return false;
}

// Takes the commands written since the last call off `pending`; a command
// still being written stays there.
void checkWritten(Bytes& pending)
{
    std::size_t at = 0;
    while (pending.size() - at >= Packet::kHeaderSize) {
        const std::uint8_t* header = pending.data() + at;
        fuzzcheck::require((header[0] & 0x80) == 0, "host wrote an event");
        const std::size_t length = (std::size_t(header[0] & 0x07) << 8) | header[1];
        fuzzcheck::require(length <= Packet::kMaxPayloadSize, "command announces more than 60 payload bytes");
        fuzzcheck::require(isKnownCommand(header[2], header[3]), "host wrote an unknown command");
        if (pending.size() - at - Packet::kHeaderSize < length)
            break;
        at += Packet::kHeaderSize + length;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
}

bd_addr address(std::uint8_t seed)
{
    bd_addr value{};
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<std::uint8_t>(seed + i);
    return value;
}

std::vector<std::uint64_t> addresses(fuzzinput::ByteScript& input)
{
    std::vector<std::uint64_t> list(input.number<std::size_t>(0, 10));
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i] = 0xA00000000000ull + i;
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzinput::ByteScript input(data, size);
    test::ManualAsyncContext context;
    PacketReaderWriter link("/dev/fuzz", context);
    PacketDispatcher dispatcher(link);
    Bytes delivered;
    CheckingHandler checker(delivered);
    dispatcher.addHandler(&checker);
    ProcedureFactory factory(link, dispatcher, context);

    Bytes pendingWrite;
    bool failed = false;
    link.setErrorHandler([&](IPacketReaderWriter::ErrorType, const std::string&) { failed = true; });

    std::unique_ptr<GapCoordinator> coordinator;
    std::unique_ptr<IHandshakeProcedure> handshake = factory.createHandshakeProcedure();
    handshake->setCompletionHandler([&](int slots) {
        const auto interval = static_cast<std::uint16_t>(std::max(6, slots * 6));
        coordinator = std::make_unique<GapCoordinator>(factory, interval, interval, 64, 0,
            [](std::uint64_t, const ServiceUuid&, std::int8_t) {},
            [](GapCoordinator::ErrorType, const std::string&) {});
    });
    handshake->setErrorHandler([](IHandshakeProcedure::ErrorType, const std::string&) {});

    link.open();
    handshake->start();
    context.runPending();

    while (input.left() > 0) {
        switch (input.number<int>(0, 7)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const Bytes chunk = input.bytes(input.number<std::size_t>(1, 80));
            delivered.insert(delivered.end(), chunk.begin(), chunk.end());
            context.serialPort()->deliver(chunk);
            break;
        }
        case 4:
            context.advance(std::chrono::milliseconds(input.number<int>(1, 12000)));
            break;
        case 5:
            if (!coordinator)
                break;
            try {
                switch (input.number<int>(0, 3)) {
                case 0:
                    coordinator->discover(input.flag() ? std::vector<ServiceUuid>{}
                                                              : std::vector<ServiceUuid>{ ServiceUuid{} });
                    break;
                case 1:
                    coordinator->connectDirect(addresses(input));
                    break;
                case 2:
                    coordinator->connectSelective(addresses(input));
                    break;
                default:
                    coordinator->idle();
                }
            } catch (const std::exception&) {
                // A refused request (an empty list, parameters out of range)
                // is the owner's to report.
            }
            break;
        case 6:
            context.serialPort()->failRead(boost::asio::error::make_error_code(boost::asio::error::broken_pipe));
            break;
        default: {
            // The whitelist procedure on its own, as the selective connect uses it.
            auto whitelist = factory.createSetWhitelistProcedure();
            std::vector<bd_addr> list(input.number<std::size_t>(1, 8));
            for (std::size_t i = 0; i < list.size(); ++i)
                list[i] = address(std::uint8_t(i * 7));
            whitelist->setCompletionHandler([](bool) {});
            whitelist->setErrorHandler([](ISetWhitelistProcedure::ErrorType, const std::string&) {});
            whitelist->start(list);
            context.runPending();
            if (input.flag())
                whitelist->cancel();
            context.runPending();
            break;
        }
        }
        context.runPending();
        const Bytes written = context.serialPort()->takeWritten();
        pendingWrite.insert(pendingWrite.end(), written.begin(), written.end());
        checkWritten(pendingWrite);
        if (failed) {
            // The owner opens the link again after a failure; the bytes read
            // before belong to the old opening.
            failed = false;
            link.open();
            context.runPending();
        }
    }
    link.close();
    context.runPending();
    const Bytes written = context.serialPort()->takeWritten();
    pendingWrite.insert(pendingWrite.end(), written.begin(), written.end());
    checkWritten(pendingWrite);
    fuzzcheck::require(pendingWrite.empty(), "a command was written only in part");
    coordinator.reset();
    handshake.reset();
    return 0;
}
