#pragma once

#include "ble/mock/MockVav.h"

#include <cstdint>

namespace libble {

// A simulated armband whose connection attempts fail twice, then succeed:
// every third attempt connects.
class FlakyConnectionVav : public MockVav {
public:
    using MockVav::MockVav;

    bool connect() override;

private:
    std::uint32_t attempts_ = 0;
};

} // namespace libble
