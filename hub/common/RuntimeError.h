#pragma once

#include "hub/common/ApiError.h"

namespace zizidu_common {

// An operation the library's current state does not allow (result code 3).
class RuntimeError : public ApiError {
public:
    explicit RuntimeError(std::string message)
        : ApiError(std::move(message), 3)
    {
    }
};

} // namespace zizidu_common
