#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace zizidu_common {

// The hub library's own failures. The kind is the result code that the C
// interface reports for them: 1 for a plain ApiError, 2 for InvalidArgument,
// 3 for RuntimeError.
class ApiError : public std::exception {
public:
    ApiError(std::string message, std::int32_t kind)
        : message_(std::move(message))
        , kind_(kind)
    {
    }

    const char* what() const noexcept override { return message_.c_str(); }
    std::int32_t kind() const { return kind_; }

private:
    std::string message_;
    std::int32_t kind_;
};

} // namespace zizidu_common
