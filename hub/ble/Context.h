#pragma once

#include "hub/ble/IContext.h"

namespace ble {

// IContext over the transport's C interface. Owns the transport context:
// made at construction, freed (host first, then its queue) at destruction.
// Every call checks the transport's error object and rethrows its message as
// std::runtime_error, releasing the object first.
class Context : public IContext {
public:
    Context();
    ~Context() override;

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void initHost() override;
    void initHostOnPort(const std::string& portName) override;
    void initMockHost(bool connected) override;
    libble_context_t* context() override { return context_; }
    void discover(bool enable) override;
    void startDiscovery() override;
    void connect(const std::vector<std::uint64_t>& addresses) override;
    void idle() override;
    void run(std::uint32_t durationMs, const Handler& handler) override;
    void wake() override;
    void dropAttributeValues(std::uint64_t handleMask) override;
    void setInlineHandler(InlineHandler handler) override;
    bool callInline() override;
    bool drain(const Handler& handler) override;
    std::int8_t rssiThreshold() override;

    void disconnect(std::uint8_t connection) override;
    void requestRssi(std::uint8_t connection) override;
    void writeAttribute(std::uint8_t connection, std::uint16_t handle, const std::uint8_t* value,
                        std::size_t size) override;
    void readAttribute(std::uint8_t connection, std::uint16_t handle) override;

private:
    libble_context_t* context_ = nullptr;
    // Set and cleared while the transport does not call it.
    InlineHandler inline_;
};

} // namespace ble
