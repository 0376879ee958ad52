/*
 * Starts an X server as a child process, learns its display number through a pipe and points
 * DISPLAY at it, then starts a compositor there if asked. Each step needs the one before, and a
 * failed step leaves its reason in error_. The children come from spawn() and are ended and reaped
 * by stop().
 */
#include "tests/apps/support/PrivateXvfb.h"

#include "tests/support/Eventually.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace appstest {

namespace {

// keepFd is the one descriptor above 2 that the child keeps; -1 matches none, so 3 to 1023 are all
// closed.
pid_t spawn(const std::vector<std::string>& arguments, int keepFd)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd)
                close(fd);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; _exit keeps this forked copy from running the parent's
        // atexit handlers or flushing its stdio buffers.
        _exit(127);
    }
    return pid;
}

} // namespace

PrivateXvfb::PrivateXvfb(Options options)
{
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::vector<std::string> arguments{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset",
                                       "+extension", "Composite"};
    for (std::size_t i = 0; i < options.screens.size(); ++i) {
        arguments.push_back("-screen");
        arguments.push_back(std::to_string(i));
        arguments.push_back(options.screens[i]);
    }
    server_ = spawn(arguments, fds[1]);
    // With the parent's write end closed, read() returns 0 once the server exits, so a failed
    // start ends the loop below at once instead of after 30 seconds.
    close(fds[1]);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fds[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0)
            continue;
        char c = 0;
        const ssize_t got = read(fds[0], &c, 1);
        if (got <= 0 || c == '\n')
            break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not report a display number";
        stop(server_);
        return;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);

    if (options.compositor) {
        compositor_ = spawn({"xcompmgr", "-d", display_}, -1);
        // Ready once it owns the compositing selection of every screen.
        Display* probe = XOpenDisplay(display_.c_str());
        const bool owned = probe && vavtest::eventually([probe] {
            for (int s = 0; s < ScreenCount(probe); ++s) {
                const std::string name = "_NET_WM_CM_S" + std::to_string(s);
                if (XGetSelectionOwner(probe, XInternAtom(probe, name.c_str(), False)) == 0)
                    return false;
            }
            return true;
        }, std::chrono::seconds(30));
        if (probe)
            XCloseDisplay(probe);
        if (!owned)
            error_ = "xcompmgr did not take the compositing selection";
    }
}

PrivateXvfb::~PrivateXvfb()
{
    // The compositor is a client of the server, so it goes first.
    stop(compositor_);
    stop(server_);
}

void PrivateXvfb::stop(pid_t& pid)
{
    // kill() with -1 would signal every process the user may signal, so a pid never set or already
    // reaped must stop here.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 500 waits of 10 ms give the process about five seconds before SIGKILL.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace appstest
