/*
 * Abstract source of the five procedure objects, handing each one to the caller as a unique_ptr,
 * so code that runs procedures depends only on their interfaces.
 */
#pragma once

#include "ble/ble11x/IConnectDirectProcedure.h"
#include "ble/ble11x/IConnectSelectiveProcedure.h"
#include "ble/ble11x/IDiscoveryProcedure.h"
#include "ble/ble11x/IHandshakeProcedure.h"
#include "ble/ble11x/ISetWhitelistProcedure.h"

#include <functional>
#include <memory>

namespace libble {
namespace ble11x {

// Makes procedures, each for one run.
class IProcedureFactory {
public:
    virtual ~IProcedureFactory() = default;

    virtual std::unique_ptr<IHandshakeProcedure> createHandshakeProcedure() = 0;
    virtual std::unique_ptr<ISetWhitelistProcedure> createSetWhitelistProcedure() = 0;
    virtual std::unique_ptr<IConnectSelectiveProcedure> createConnectSelectiveProcedure() = 0;
    virtual std::unique_ptr<IDiscoveryProcedure> createDiscoveryProcedure() = 0;
    // `completion` is supplied at creation here, whereas the other four procedures are created
    // without arguments.
    virtual std::unique_ptr<IConnectDirectProcedure> createConnectDirectProcedure(std::function<void()> completion) = 0;
};

} // namespace ble11x
} // namespace libble
