/*
 * Carries the hub's requests to the libble C library and brings its events back. A request that
 * can fail passes a local error pointer through check(), which turns a failure into an exception.
 * Events come the other way through run() and drain(): the caller's std::function travels as the
 * user-data pointer, and a plain function calls it again on the other side. The inline handler
 * takes the same route but must outlast the call that sets it, so it lives in a member.
 */
#include "hub/ble/Context.h"

#include <stdexcept>
#include <string>

namespace ble {

namespace {

// Throws the transport's failure, if any, as std::runtime_error. The error
// object is released before the throw. A failure without an error object
// (allocation failed inside the transport) still throws. `error` is taken by
// reference: as a copy it could be read before the call that fills it, since
// the order in which arguments are evaluated is unspecified.
void check(libble_result_t result, libble_error_t*& error)
{
    // Both parts must hold: an error object counts as a failure even beside a success code, and
    // going on releases it.
    if (result == LIBBLE_SUCCESS && !error)
        return;
    // Copies the text into a string first, because the object it comes from is released before the
    // throw.
    std::string message = error ? libble_error_cstring(error) : "transport call failed";
    libble_free_error(error);
    throw std::runtime_error(message);
}

// `userData` points at the caller's own std::function, not at a copy. That works because run() and
// drain() use it only for the length of their call. A handler that returns false ends the run.
libble_callback_result_t callHandler(void* userData, const libble_event_t* event)
{
    const auto& handler = *static_cast<const IContext::Handler*>(userData);
    return handler(*event) ? LIBBLE_CALLBACK_CONTINUE : LIBBLE_CALLBACK_STOP;
}

} // namespace

// If check() throws, the constructor has not finished and ~Context() does not run, so the
// destructor only sees a context whose setup succeeded.
Context::Context()
{
    libble_error_t* error = nullptr;
    check(libble_init_context(&context_, &error), error);
}

// The body runs before the members are destroyed, so `inline_` still exists while the transport
// shuts down.
Context::~Context()
{
    libble_free_context(context_, nullptr);
}

namespace {

void callInlineHandler(void* userData)
{
    const auto& handler = *static_cast<const IContext::InlineHandler*>(userData);
    handler();
}

} // namespace

void Context::setInlineHandler(InlineHandler handler)
{
    // Off first, so that the transport no longer calls the handler being
    // replaced.
    libble_set_inline_handler(context_, nullptr, nullptr);
    inline_ = std::move(handler);
    // Registers the address of the member, since the parameter is gone once this returns. An empty
    // handler stays unregistered, because calling an empty std::function throws.
    if (inline_)
        libble_set_inline_handler(context_, &callInlineHandler, &inline_);
}

bool Context::callInline()
{
    return libble_call_inline(context_) != 0;
}

bool Context::drain(const Handler& handler)
{
    libble_error_t* error = nullptr;
    int taken = 0;
    // The const_cast only fits the handler into a void pointer; callHandler() makes it const again
    // before use.
    check(libble_drain(context_, &callHandler, const_cast<Handler*>(&handler), &taken, &error), error);
    return taken != 0;
}

void Context::initHost()
{
    libble_error_t* error = nullptr;
    check(libble_init_host(context_, &error), error);
}

void Context::initHostOnPort(const std::string& portName)
{
    libble_error_t* error = nullptr;
    check(libble_init_host_on_port(context_, portName.c_str(), &error), error);
}

void Context::initMockHost(bool connected)
{
    libble_error_t* error = nullptr;
    check(libble_init_mock_host(context_, connected ? 1 : 0, &error), error);
}

void Context::discover(bool enable)
{
    libble_error_t* error = nullptr;
    check(libble_discover(context_, enable ? 1 : 0, &error), error);
}

void Context::startDiscovery()
{
    libble_error_t* error = nullptr;
    check(libble_start_discovery(context_, &error), error);
}

void Context::connect(const std::vector<std::uint64_t>& addresses)
{
    libble_error_t* error = nullptr;
    check(libble_connect(context_, addresses.data(), static_cast<std::uint32_t>(addresses.size()), &error), error);
}

void Context::idle()
{
    libble_error_t* error = nullptr;
    check(libble_idle(context_, &error), error);
}

void Context::run(std::uint32_t durationMs, const Handler& handler)
{
    libble_error_t* error = nullptr;
    check(libble_run(context_, durationMs, &callHandler, const_cast<Handler*>(&handler), &error), error);
}

void Context::wake()
{
    libble_wake(context_);
}

// PairingManager skips scan results below this value: at a threshold of -60, an armband seen at
// -70 is ignored and one at -60 is accepted.
std::int8_t Context::rssiThreshold()
{
    return libble_get_rssi_threshold(context_);
}

void Context::disconnect(std::uint8_t connection)
{
    libble_error_t* error = nullptr;
    check(libble_disconnect(context_, connection, &error), error);
}

void Context::requestRssi(std::uint8_t connection)
{
    libble_error_t* error = nullptr;
    check(libble_request_rssi(context_, connection, &error), error);
}

void Context::writeAttribute(std::uint8_t connection, std::uint16_t handle, const std::uint8_t* value,
                             std::size_t size)
{
    // Tested on the full size, before the cast to 8 bits below: 260 would otherwise turn into 4
    // and go out as a short write.
    if (size > LIBBLE_ATTRIBUTE_MAX_VALUE_BYTES)
        throw std::runtime_error("size cannot be more than LIBBLE_ATTRIBUTE_MAX_VALUE_BYTES bytes");
    libble_error_t* error = nullptr;
    check(libble_write_attribute(context_, connection, handle, value, static_cast<std::uint8_t>(size), &error),
          error);
}

void Context::readAttribute(std::uint8_t connection, std::uint16_t handle)
{
    libble_error_t* error = nullptr;
    check(libble_read_attribute(context_, connection, handle, &error), error);
}

} // namespace ble

namespace ble {

// Bit n stands for handle n, so dropping handle 35 takes a 64-bit shift, 1ULL << 35.
void Context::dropAttributeValues(std::uint64_t handleMask)
{
    libble_drop_attribute_values(context_, handleMask);
}

} // namespace ble
