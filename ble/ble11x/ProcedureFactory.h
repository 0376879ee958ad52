#pragma once

#include "ble/ble11x/IAsyncContext.h"
#include "ble/ble11x/IPacketDispatcher.h"
#include "ble/ble11x/IPacketSender.h"
#include "ble/ble11x/IProcedureFactory.h"
#include "ble/ble11x/TransportTimings.h"

namespace libble {
namespace ble11x {

// Makes the procedures of one dongle connection on its sender, dispatcher and
// I/O context (none owned; all must outlive the procedures).
class ProcedureFactory : public IProcedureFactory {
public:
    ProcedureFactory(IPacketSender& sender, IPacketDispatcher& dispatcher, IAsyncContext& context,
        const TransportTimings& timings = TransportTimings());

    std::unique_ptr<IHandshakeProcedure> createHandshakeProcedure() override;
    std::unique_ptr<ISetWhitelistProcedure> createSetWhitelistProcedure() override;
    std::unique_ptr<IConnectSelectiveProcedure> createConnectSelectiveProcedure() override;
    std::unique_ptr<IDiscoveryProcedure> createDiscoveryProcedure() override;
    std::unique_ptr<IConnectDirectProcedure> createConnectDirectProcedure(std::function<void()> completion) override;

private:
    IPacketSender& sender_;
    IPacketDispatcher& dispatcher_;
    IAsyncContext& context_;
    const TransportTimings timings_;
};

} // namespace ble11x
} // namespace libble
