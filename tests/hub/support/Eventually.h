#pragma once

#include "tests/support/Eventually.h"

namespace hubtest {

using vavtest::eventually;

} // namespace hubtest
