#pragma once

// Table rows for the GAP procedures: a row is a list of steps (a dongle
// message, a stop() call or passing time) and what must have been sent and
// reported afterwards.

#include "ble/ble11x/IConnectProcedure.h"
#include "ble/ble11x/IDiscoveryProcedure.h"

#include "tests/ble/ble11x/DongleScript.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {
namespace test {

template <typename Procedure>
using Step = std::function<void(DongleScript&, Procedure&)>;

template <typename Procedure>
Step<Procedure> message(Bytes bytes)
{
    return [bytes](DongleScript& script, Procedure&) { script.deliver(bytes); };
}

// Calls stop(); the report it leads to must not come from inside the call,
// so the posted work runs only afterwards.
template <typename Procedure>
Step<Procedure> stopCall(std::vector<std::string>* outcomes)
{
    return [outcomes](DongleScript& script, Procedure& procedure) {
        const std::size_t before = outcomes->size();
        procedure.stop();
        if (outcomes->size() != before)
            outcomes->push_back("reported from inside stop()");
        script.runPending();
    };
}

template <typename Procedure>
Step<Procedure> after(std::chrono::milliseconds duration)
{
    return [duration](DongleScript& script, Procedure&) { script.advance(duration); };
}

inline bd_addr toAddress(const Bytes& bytes)
{
    bd_addr address{};
    std::copy(bytes.begin(), bytes.begin() + 6, address.begin());
    return address;
}

} // namespace test
} // namespace ble11x
} // namespace libble
