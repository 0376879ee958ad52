#pragma once

#include <exception>
#include <string>
#include <utility>

// A script failed: a syntax or run-time error, a broken limit or a missing
// header global. The message is the one line the console shows.
class LuaError : public std::exception {
public:
    explicit LuaError(std::string message)
        : message_(std::move(message))
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};
