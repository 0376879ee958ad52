// The hub's face of the transport's C interface: failures arrive as
// exceptions that carry the transport's own message.

#include "hub/ble/Context.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

TEST(ContextTest, TransportFailuresKeepTheirMessage)
{
    ble::Context context; // no host yet
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"discover", [&] { context.discover(true); }},
        {"idle", [&] { context.idle(); }},
        {"connect", [&] { context.connect({0x0453005E0000ull}); }},
        {"request rssi", [&] { context.requestRssi(0); }},
        {"read", [&] { context.readAttribute(0, 0x03); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        try {
            call.second();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Host not initialized");
        }
    }
}

} // namespace
