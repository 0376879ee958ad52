/*
 * Byte-wise check of a service UUID against the fixed little-endian constant, and a membership
 * test that gates which handles count as EMG channels.
 */
#include "hub/gatt/Attributes.h"

#include <algorithm>

namespace zizidu::gatt {

bool isArmbandServiceUuid(const std::uint8_t* uuid, std::size_t size)
{
    if (uuid == nullptr || size != kArmbandServiceUuid.size())
        return false;
    return std::equal(kArmbandServiceUuid.begin(), kArmbandServiceUuid.end(), uuid);
}

bool isEmgChannel(std::uint16_t handle)
{
    return handle == attribute::kEmg0 || handle == attribute::kEmg1 || handle == attribute::kEmg2 ||
           handle == attribute::kEmg3;
}

} // namespace zizidu::gatt
