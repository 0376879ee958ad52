/*
 * Wraps a C++ host and its event queue in plain C functions. A caller makes a context, gives it
 * one host and sends requests, which reach the host through requireHost(). The host pushes its
 * events into the context's queue, from where libble_run() or libble_drain() hands them to the
 * caller's handler. Functions with an `out_error` parameter run their body inside guarded(), which
 * turns exceptions into result codes; the others have no way to report an error. A host can be set
 * once per context and stays until libble_free_context().
 */
#include "ble/libble.h"

#include "ble/Event.h"
#include "ble/IHost.h"
#include "ble/InvalidArgument.h"
#include "ble/MockHost.h"
#include "ble/ble11x/BluetoothDongle.h"
#include "common/ConcurrentQueue.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Read on the hosts' threads as they queue each event.
bool keepEvent(const libble::Event& event, const void* state)
{
    // The type is tested first because the handle shares storage with the address, so it means
    // nothing for other events. Handles from 64 up have no bit in the mask, and shifting a 64-bit
    // value that far would be undefined.
    if (event.type() != libble::EventType::AttributeValue || event.handle() >= 64)
        return true;
    // Relaxed order is enough: the mask stands alone and publishes no other data.
    const auto& dropped = *static_cast<const std::atomic<std::uint64_t>*>(state);
    // With a mask of 0x5, handle 2 gives (5 >> 2) & 1 = 1 and the event is dropped, while handle 1
    // gives 0 and it is kept.
    return ((dropped.load(std::memory_order_relaxed) >> event.handle()) & 1) == 0;
}

} // namespace

struct libble_context {
    // The queue gets the mask's address, not its value, so a later store to the mask takes effect
    // without setting the filter again.
    libble_context() { queue.setFilter(&keepEvent, &droppedHandles); }

    // Declared first so that they outlive the host, whose threads push into
    // the queue.
    std::atomic<std::uint64_t> droppedHandles{0};
    ConcurrentQueue<libble::Event> queue;
    std::unique_ptr<libble::IHost> host;
};

struct libble_error {
    std::string message;
};

namespace {

// Returns `result` unchanged so that a catch clause can report and return in one step. With a null
// `outError` only the code is delivered. When copying the message fails, the caller still gets an
// error object, with an empty message, and has to free it.
libble_result_t fail(libble_error_t** outError, libble_result_t result, const char* message) noexcept
{
    if (outError) {
        // Out of memory for the message itself: the code still tells the caller.
        *outError = new (std::nothrow) libble_error_t;
        if (*outError) {
            try {
                (*outError)->message = message;
            } catch (...) {
            }
        }
    }
    return result;
}

// Runs `body` and turns whatever it throws into a result code and an error
// object; nothing escapes to the C caller.
template <typename Body>
libble_result_t guarded(libble_error_t** outError, Body&& body) noexcept
{
    try {
        body();
        // Reached only when the body ran to its end; a check inside it reports failure by
        // throwing.
        return LIBBLE_SUCCESS;
    } catch (const libble::InvalidArgument& error) {
        // Clauses are tried in order, so this one stays ahead of the general std::exception
        // clause, which would otherwise report a bad argument as a runtime error if it matched
        // first.
        return fail(outError, LIBBLE_ERROR_INVALID_ARGUMENT, error.what());
    } catch (const std::exception& error) {
        return fail(outError, LIBBLE_ERROR_RUNTIME, error.what());
    } catch (...) {
        return fail(outError, LIBBLE_ERROR_RUNTIME, "Unknown internal error");
    }
}

void requireContext(const libble_context_t* context)
{
    if (!context)
        throw libble::InvalidArgument("context must not be NULL");
}

// Reads the context without a null check, so requireContext() has to come first. Replacing a host
// is refused rather than done silently.
void requireNoHost(const libble_context_t* context)
{
    if (context->host)
        throw std::runtime_error("Host already initialized");
}

// A null context is an invalid argument, a context without a host a runtime error. The reference
// stays good until libble_free_context() destroys the host.
libble::IHost& requireHost(libble_context_t* context)
{
    requireContext(context);
    if (!context->host)
        throw std::runtime_error("Host not initialized");
    return *context->host;
}

} // namespace

extern "C" {

libble_result_t libble_init_context(libble_context_t** out_context, libble_error_t** out_error)
{
    return guarded(out_error, [&] {
        if (!out_context)
            throw libble::InvalidArgument("out_context must not be NULL");
        *out_context = new libble_context_t;
    });
}

libble_result_t libble_free_context(libble_context_t* context, libble_error_t** out_error)
{
    return guarded(out_error, [&] {
        requireContext(context);
        // The inline handler is the caller's: it is not called while the
        // host's threads stop.
        context->queue.setInlineConsumer(nullptr);
        // The host first: its threads must be stopped before the queue goes.
        context->host.reset();
        // The host is already gone here, so this destroys the queue and then the mask its filter
        // points to, in reverse order of declaration.
        delete context;
    });
}

libble_result_t libble_init_host(libble_context_t* context, libble_error_t** out_error)
{
    // The null port name selects the search branch, so both ways of starting a dongle share the
    // same checks.
    return libble_init_host_on_port(context, nullptr, out_error);
}

libble_result_t libble_init_host_on_port(libble_context_t* context, const char* port_name,
                                         libble_error_t** out_error)
{
    return guarded(out_error, [&] {
        requireContext(context);
        requireNoHost(context);
        // Kept in a local until it has started: if connectOnPort() throws, the new host is
        // destroyed, the context still has none, and the caller may try again.
        auto host = std::make_unique<libble::ble11x::BluetoothDongle>(context->queue);
        if (port_name)
            host->connectOnPort(port_name);
        else
            host->searchForDongle();
        context->host = std::move(host);
    });
}

libble_result_t libble_init_mock_host(libble_context_t* context, int connected, libble_error_t** out_error)
{
    return guarded(out_error, [&] {
        requireContext(context);
        requireNoHost(context);
        context->host = std::make_unique<libble::MockHost>(context->queue, connected != 0);
    });
}

libble_result_t libble_discover(libble_context_t* context, int enable, libble_error_t** out_error)
{
    return guarded(out_error, [&] { requireHost(context).discover(enable != 0); });
}

libble_result_t libble_start_discovery(libble_context_t* context, libble_error_t** out_error)
{
    return guarded(out_error, [&] { requireHost(context).discover(); });
}

libble_result_t libble_connect(libble_context_t* context, const uint64_t* mac_addresses, uint32_t count,
                               libble_error_t** out_error)
{
    return guarded(out_error, [&] {
        // The host is looked up before the arguments are checked, so a call with no host and a
        // null list reports LIBBLE_ERROR_RUNTIME, not an invalid argument.
        libble::IHost& host = requireHost(context);
        if (!mac_addresses)
            throw libble::InvalidArgument("mac_addresses must not be NULL");
        if (count == 0)
            throw libble::InvalidArgument("count must not be 0");
        // The pointer pair spans `count` elements, which the caller's array must really hold; the
        // length cannot be checked here.
        host.connect(std::vector<std::uint64_t>(mac_addresses, mac_addresses + count));
    });
}

libble_result_t libble_idle(libble_context_t* context, libble_error_t** out_error)
{
    return guarded(out_error, [&] { requireHost(context).idle(); });
}

libble_result_t libble_disconnect(libble_context_t* context, uint8_t connection, libble_error_t** out_error)
{
    return guarded(out_error, [&] { requireHost(context).disconnect(connection); });
}

libble_result_t libble_request_rssi(libble_context_t* context, uint8_t connection, libble_error_t** out_error)
{
    return guarded(out_error, [&] { requireHost(context).requestRssi(connection); });
}

libble_result_t libble_write_attribute(libble_context_t* context, uint8_t connection, uint16_t handle,
                                       const uint8_t* value, uint8_t size, libble_error_t** out_error)
{
    return guarded(out_error, [&] {
        libble::IHost& host = requireHost(context);
        // `size` can be as high as 255 by its type, so the limit of 20 needs a test of its own.
        if (size > LIBBLE_ATTRIBUTE_MAX_VALUE_BYTES)
            throw libble::InvalidArgument("size cannot be more than LIBBLE_ATTRIBUTE_MAX_VALUE_BYTES bytes");
        // The host would read `size` bytes through a null pointer.
        if (!value && size > 0)
            throw libble::InvalidArgument("value must not be NULL");
        host.writeAttribute(connection, handle, value, size);
    });
}

libble_result_t libble_read_attribute(libble_context_t* context, uint8_t connection, uint16_t handle,
                                      libble_error_t** out_error)
{
    return guarded(out_error, [&] { requireHost(context).readAttribute(connection, handle); });
}

libble_result_t libble_run(libble_context_t* context, uint32_t duration_ms, libble_handler_t handler,
                           void* user_data, libble_error_t** out_error)
{
    return guarded(out_error, [&] {
        requireContext(context);
        if (!handler)
            throw libble::InvalidArgument("callback must not be NULL");
        // The lambda captures by reference, which holds because run() calls it only while this
        // function is still waiting for it.
        context->queue.run(duration_ms, [&](const libble::Event& event) {
            // The handler gets the address of this copy, which dies when the lambda returns; a
            // handler that wants to keep the event has to copy it.
            const libble::Event copy = event;
            // Only 0 goes on: a handler that returns 5 ends the run just as LIBBLE_CALLBACK_STOP
            // does.
            return handler(user_data, &copy) == LIBBLE_CALLBACK_CONTINUE;
        });
    });
}

void libble_wake(libble_context_t* context)
{
    if (context)
        context->queue.wake();
}

void libble_set_inline_handler(libble_context_t* context, libble_inline_handler_t handler, void* user_data)
{
    if (!context)
        return;
    // A null function pointer must not be wrapped in a lambda: the queue would see a consumer and
    // the call through it would crash.
    if (!handler) {
        context->queue.setInlineConsumer(nullptr);
        return;
    }
    // Both values are captured by copy because the consumer outlives this call. What `user_data`
    // points to must last until the handler is replaced or the context is freed.
    context->queue.setInlineConsumer([handler, user_data] { handler(user_data); });
}

int libble_call_inline(libble_context_t* context)
{
    if (!context || !context->host)
        return 0;
    try {
        // There is no error object here, so an exception becomes the same 0 as a host without an
        // I/O thread.
        return context->host->callInline() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

libble_result_t libble_drain(libble_context_t* context, libble_handler_t handler, void* user_data, int* out_taken,
                             libble_error_t** out_error)
{
    return guarded(out_error, [&] {
        requireContext(context);
        if (!handler)
            throw libble::InvalidArgument("callback must not be NULL");
        if (!out_taken)
            throw libble::InvalidArgument("out_taken must not be NULL");
        *out_taken = 0;
        // Unlike run(), this takes no duration; its result tells whether the queue let this thread
        // take events at all.
        const bool taken = context->queue.tryDrain([&](const libble::Event& event) {
            const libble::Event copy = event;
            return handler(user_data, &copy) == LIBBLE_CALLBACK_CONTINUE;
        });
        *out_taken = taken ? 1 : 0;
    });
}

void libble_drop_attribute_values(libble_context_t* context, uint64_t handle_mask)
{
    // Replaces the whole mask, so bits set earlier do not add up. Events already in the queue have
    // passed the filter and are still delivered.
    if (context)
        context->droppedHandles.store(handle_mask, std::memory_order_relaxed);
}

int8_t libble_get_rssi_threshold(libble_context_t* context)
{
    if (!context || !context->host)
        return 0;
    return context->host->rssiThreshold();
}

const char* libble_error_cstring(const libble_error_t* error)
{
    return error ? error->message.c_str() : "";
}

void libble_free_error(libble_error_t* error)
{
    delete error;
}

// C callers compare this number with the LIBBLE_EVENT_ constants, so the values of
// libble::EventType and libble_event_type_t have to stay equal.
uint32_t libble_event_type(const libble_event_t* event)
{
    return static_cast<uint32_t>(event->type());
}

uint64_t libble_event_timestamp(const libble_event_t* event)
{
    return event->timestamp();
}

uint64_t libble_event_address(const libble_event_t* event)
{
    return event->address();
}

uint16_t libble_event_handle(const libble_event_t* event)
{
    return event->handle();
}

uint8_t libble_event_connection(const libble_event_t* event)
{
    return event->connection();
}

uint8_t libble_event_data_size(const libble_event_t* event, const uint8_t** out_data)
{
    // A caller that wants only the size may pass null. The address points into the event itself,
    // so it must not be used after the handler returns.
    if (out_data)
        *out_data = event->data();
    return event->dataSize();
}

const uint8_t* libble_event_service_uuid(const libble_event_t* event)
{
    return event->serviceUuid();
}

int8_t libble_event_rssi(const libble_event_t* event)
{
    return event->rssi();
}

} // extern "C"
