#pragma once

#include "hub/zizidu.h"

namespace vav {

// Turns a filled error slot of the hub's C interface back into an exception
// and frees the details: kind 2 throws std::invalid_argument, kinds 1 and 3
// std::runtime_error, each with the library's message. An empty slot, or
// one of another kind (freed all the same), returns without throwing. The
// slot is set to null.
void throwOnLibraryError(zizidu_error_details_t* slot);

// Calls one entry point with an error slot and throws what it reports.
template <typename Call>
void checked(Call&& call)
{
    zizidu_error_details_t error = nullptr;
    call(&error);
    throwOnLibraryError(&error);
}

} // namespace vav
