/*
 * Opens a pseudo-terminal pair and lets a test act as the device on the master side, while
 * slavePath_ names the side to be opened as a serial port. The master is non-blocking, so write()
 * and read() wait in poll() instead.
 */
#include "tests/ble/ble11x/support/PtyPair.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace libble {
namespace ble11x {
namespace test {

namespace {

// Reads errno, so it must be called directly after the failing call, before anything can overwrite
// it.
[[noreturn]] void throwSystemError(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Without raw mode the terminal layer could echo bytes, translate line endings or act on control
// characters, which would corrupt binary data.
void makeRaw(int fd)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        throwSystemError("tcgetattr");
    ::cfmakeraw(&settings);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        throwSystemError("tcsetattr");
}

} // namespace

// slave_ stays open for the object's lifetime, so the master does not start failing with EIO when
// another user of the slave closes it.
PtyPair::PtyPair()
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throwSystemError("openpty");
    slavePath_ = name;
    makeRaw(master_);
    makeRaw(slave_);
    const int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
        throwSystemError("fcntl");
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

void PtyPair::write(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The buffer is full or a signal arrived: wait up to a second for room, then try
            // again. There is no overall time limit.
            pollfd p{ master_, POLLOUT, 0 };
            ::poll(&p, 1, 1000);
        } else {
            throwSystemError("write to pty master");
        }
    }
}

// Returns early with fewer than `count` bytes on timeout or a read error, so callers have to check
// the size.
std::vector<std::uint8_t> PtyPair::read(std::size_t count, std::chrono::milliseconds timeout)
{
    std::vector<std::uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than one counts as expired.
        if (left.count() <= 0)
            break;
        pollfd p{ master_, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        std::uint8_t buffer[4096];
        // Capped at what is still wanted, so surplus bytes stay in the terminal for the next call.
        const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return bytes;
}

// Counts bytes written to the master that the slave side has not read yet; a failed query also
// gives 0.
std::size_t PtyPair::pendingForSlave() const
{
    int queued = 0;
    if (::ioctl(slave_, FIONREAD, &queued) != 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

void PtyPair::closeMaster()
{
    if (master_ >= 0)
        ::close(master_);
    // Marks the descriptor as closed, so the destructor's call after an explicit one does not
    // close a reused number.
    master_ = -1;
}

} // namespace test
} // namespace ble11x
} // namespace libble
