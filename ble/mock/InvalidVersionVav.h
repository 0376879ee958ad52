#pragma once

#include "ble/mock/MockVav.h"

namespace libble {

// A simulated armband whose firmware attribute is malformed: two bytes where
// a version takes eight.
class InvalidVersionVav : public MockVav {
public:
    using MockVav::MockVav;

    bool read(std::uint16_t attributeHandle, std::vector<std::uint8_t>& value) override;
};

} // namespace libble
