/*
 * Builds a new procedure on every call and hands its ownership to the caller, keeping no record of
 * what it made. All of them share one sender and one dispatcher, and three also get the I/O
 * context.
 */
#include "ble/ble11x/ProcedureFactory.h"

#include "ble/ble11x/ConnectDirectProcedure.h"
#include "ble/ble11x/ConnectSelectiveProcedure.h"
#include "ble/ble11x/DiscoveryProcedure.h"
#include "ble/ble11x/HandshakeProcedure.h"
#include "ble/ble11x/SetWhitelistProcedure.h"

namespace libble {
namespace ble11x {

ProcedureFactory::ProcedureFactory(IPacketSender& sender, IPacketDispatcher& dispatcher, IAsyncContext& context,
    const TransportTimings& timings)
    : sender_(sender)
    , dispatcher_(dispatcher)
    , context_(context)
    , timings_(timings)
{
}

std::unique_ptr<IHandshakeProcedure> ProcedureFactory::createHandshakeProcedure()
{
    return std::make_unique<HandshakeProcedure>(sender_, dispatcher_);
}

std::unique_ptr<ISetWhitelistProcedure> ProcedureFactory::createSetWhitelistProcedure()
{
    return std::make_unique<SetWhitelistProcedure>(sender_, dispatcher_);
}

// The factory passes itself along as well, so keep it alive for as long as such a procedure may
// use it.
std::unique_ptr<IConnectSelectiveProcedure> ProcedureFactory::createConnectSelectiveProcedure()
{
    return std::make_unique<ConnectSelectiveProcedure>(sender_, dispatcher_, *this, context_);
}

std::unique_ptr<IDiscoveryProcedure> ProcedureFactory::createDiscoveryProcedure()
{
    return std::make_unique<DiscoveryProcedure>(sender_, dispatcher_, context_);
}

// The only place where the constructor's timings are used; the caller's completion is moved on
// into the procedure.
std::unique_ptr<IConnectDirectProcedure> ProcedureFactory::createConnectDirectProcedure(std::function<void()> completion)
{
    return std::make_unique<ConnectDirectProcedure>(sender_, dispatcher_, context_, std::move(completion),
        timings_.attemptDuration, timings_.retryDelay);
}

} // namespace ble11x
} // namespace libble
