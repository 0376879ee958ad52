#pragma once

#include "hub/common/ApiError.h"

namespace zizidu_common {

// A caller's argument the library refuses (result code 2).
class InvalidArgument : public ApiError {
public:
    explicit InvalidArgument(std::string message)
        : ApiError(std::move(message), 2)
    {
    }
};

} // namespace zizidu_common
