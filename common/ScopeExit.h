#pragma once

#include <functional>
#include <utility>

// Calls its function exactly once when it goes out of scope, on every path,
// exceptions included.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> onExit)
        : onExit_(std::move(onExit))
    {
    }
    ~ScopeExit()
    {
        if (onExit_)
            onExit_();
    }

    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> onExit_;
};
