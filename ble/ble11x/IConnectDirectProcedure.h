#pragma once

#include "ble/ble11x/IConnectProcedure.h"

namespace libble {
namespace ble11x {

// Connects to the targets one at a time, giving each a fixed time in turn when
// there are several. Its completion handler comes from the factory; it has no
// error path.
class IConnectDirectProcedure : public IConnectProcedure {
};

} // namespace ble11x
} // namespace libble
