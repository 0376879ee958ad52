#pragma once

#include <exception>
#include <string>
#include <utility>

namespace libble {

// Raised for a bad argument of a transport C API call; the API reports it with
// result code 1, every other failure with 2.
class InvalidArgument : public std::exception {
public:
    explicit InvalidArgument(std::string message)
        : message_(std::move(message))
    {
    }
    ~InvalidArgument() override = default;

    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace libble
