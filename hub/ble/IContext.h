#pragma once

#include "ble/libble.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ble {

// The hub's view of the transport: one context with one host. Every request
// returns at once and its outcome arrives later as an event that run() hands
// to the handler. Failures are thrown as std::runtime_error carrying the
// transport's message.
//
// Sessions and the hub use nothing else of the transport, so tests drive them
// through a fake context instead of a dongle.
class IContext {
public:
    // Returns whether to go on with the run.
    using Handler = std::function<bool(const libble_event_t& event)>;

    virtual ~IContext() = default;

    virtual void initHost() = 0;
    virtual void initHostOnPort(const std::string& portName) = 0;
    virtual void initMockHost(bool connected) = 0;
    // The transport context; null for contexts that have none.
    virtual libble_context_t* context() = 0;
    virtual void discover(bool enable) = 0;
    virtual void startDiscovery() = 0;
    virtual void connect(const std::vector<std::uint64_t>& addresses) = 0;
    virtual void idle() = 0;
    // Hands queued events to `handler` on the calling thread for about
    // `durationMs` (0: until the handler stops the run).
    virtual void run(std::uint32_t durationMs, const Handler& handler) = 0;
    // Makes the run in progress (or else the next one) return without
    // waiting out its duration; any thread.
    virtual void wake() = 0;
    // Attribute values of the handles (below 64) whose bits are set are
    // dropped where they arrive, before they are queued.
    virtual void dropAttributeValues(std::uint64_t handleMask) { (void)handleMask; }

    using InlineHandler = std::function<void()>;
    // A consumer the transport's own I/O thread calls after queuing events,
    // so that they cross no thread (libble_set_inline_handler()); null for
    // none. Returns once no call of the one it replaces is under way. A
    // transport without such a thread never calls it.
    virtual void setInlineHandler(InlineHandler handler) { (void)handler; }
    // Makes the transport's I/O thread call the inline handler soon; false
    // when it has no such thread now.
    virtual bool callInline() { return false; }
    // Hands the queued events to `handler` on the calling thread without
    // waiting for more; false, handing out nothing, while a run() on another
    // thread hands events out (it takes these too).
    virtual bool drain(const Handler& handler)
    {
        (void)handler;
        return false;
    }
    // The scan RSSI (dBm) from which an armband is near enough to pair.
    virtual std::int8_t rssiThreshold() = 0;

    // Per-connection requests of the armband sessions.
    virtual void disconnect(std::uint8_t connection) = 0;
    virtual void requestRssi(std::uint8_t connection) = 0;
    virtual void writeAttribute(std::uint8_t connection, std::uint16_t handle, const std::uint8_t* value,
                                std::size_t size) = 0;
    virtual void readAttribute(std::uint8_t connection, std::uint16_t handle) = 0;
};

} // namespace ble
