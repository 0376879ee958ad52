/*
 * Reports success for the short firmware value, so only its length gives it away; MockVav answers
 * other handles.
 */
#include "ble/mock/InvalidVersionVav.h"

namespace libble {

bool InvalidVersionVav::read(std::uint16_t attributeHandle, std::vector<std::uint8_t>& value)
{
    if (attributeHandle != kFirmwareHandle)
        return MockVav::read(attributeHandle, value);
    value.push_back(0x12);
    value.push_back(0x34);
    return true;
}

} // namespace libble
