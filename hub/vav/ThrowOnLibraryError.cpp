/*
 * Copies the kind and message out of the details and frees them before the switch, because a throw
 * leaves the function at once.
 */
#include "hub/vav/ThrowOnLibraryError.h"

#include <stdexcept>
#include <string>

namespace vav {

void throwOnLibraryError(zizidu_error_details_t* slot)
{
    if (slot == nullptr || *slot == nullptr)
        return;
    zizidu_error_details_t details = *slot;
    *slot = nullptr;
    const std::int32_t kind = zizidu_error_kind(details);
    // Copied into a string, since the library's text dies with the details.
    std::string message = zizidu_error_cstring(details);
    zizidu_free_error_details(details);
    switch (kind) {
    case zizidu_error_invalid_argument:
        throw std::invalid_argument(message);
    case zizidu_error:
    case zizidu_error_runtime:
        throw std::runtime_error(message);
    default:
        return;
    }
}

} // namespace vav
