#pragma once

#include "tests/support/Eventually.h"

namespace libble {
namespace ble11x {
namespace test {

using vavtest::eventually;

} // namespace test
} // namespace ble11x
} // namespace libble
