#pragma once

#include <cstdlib>
#include <string>

namespace hubtest {

// Points hubs made through the C interface at the built-in mock host (or at
// a dongle port) for the lifetime of the object, and restores the
// environment afterwards. Tests of one binary run one after the other, so
// the process environment is theirs while they run.
class HostEnvironment {
public:
    static HostEnvironment mockHost() { return HostEnvironment("1", ""); }
    static HostEnvironment donglePort(const std::string& port) { return HostEnvironment(nullptr, port); }

    ~HostEnvironment()
    {
        ::unsetenv("VAV_CONNECT_MOCK_HOST");
        ::unsetenv("VAV_CONNECT_DONGLE_PORT");
    }

    HostEnvironment(HostEnvironment&&) = default;
    HostEnvironment(const HostEnvironment&) = delete;
    HostEnvironment& operator=(const HostEnvironment&) = delete;

private:
    HostEnvironment(const char* mock, const std::string& port)
    {
        if (mock)
            ::setenv("VAV_CONNECT_MOCK_HOST", mock, 1);
        else
            ::unsetenv("VAV_CONNECT_MOCK_HOST");
        if (!port.empty())
            ::setenv("VAV_CONNECT_DONGLE_PORT", port.c_str(), 1);
        else
            ::unsetenv("VAV_CONNECT_DONGLE_PORT");
    }
};

} // namespace hubtest
