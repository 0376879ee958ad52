#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace appstest {

// An X server of the test's own (Xvfb -displayfd), optionally with xcompmgr
// drawing it, so tests that read the screen never see each other's windows.
// DISPLAY is pointed at it; both programs are ended in the destructor.
class PrivateXvfb {
public:
    struct Options {
        // One "WxHxD" per X screen.
        std::vector<std::string> screens{"1280x800x24"};
        bool compositor = false;
    };

    explicit PrivateXvfb(Options options);
    ~PrivateXvfb();
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    // ":N", or empty when the server did not start (error() says why).
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    void stop(pid_t& pid);

    pid_t server_ = -1;
    pid_t compositor_ = -1;
    std::string display_;
    std::string error_;
};

} // namespace appstest
