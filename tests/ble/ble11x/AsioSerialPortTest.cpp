/*
 * Tries to open serial ports that are missing, forbidden or already held, and checks the resulting
 * error texts. An attempt is turned into plain text so that it can also run in a forked child and
 * come back through a pipe. The permission test needs that child only when started as root, while
 * the exclusivity test has to start as root to give the terminal away.
 */
#include "ble/ble11x/AsioSerialPort.h"

#include "tests/ble/ble11x/support/PtyPair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace libble::ble11x;
using libble::ble11x::test::PtyPair;
using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

// Serves as both user and group number.
constexpr uid_t kNobody = 65534;

// Success also returns a text, so an unexpected open shows up as a readable mismatch.
std::string openError(const std::string& path)
{
    boost::asio::io_context io;
    AsioSerialPort port(io);
    try {
        port.open(path);
        return "opened";
    } catch (const boost::system::system_error& e) {
        return e.what();
    }
}

// Runs `body` in a child process that has dropped root (root passes every
// permission and exclusivity check) and returns the text it produced.
std::string runAsUnprivileged(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string text;
        // The groups must go first: once the user is no longer root, the process may not change
        // them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            text = "could not drop privileges";
        else
            text = body();
        const ssize_t ignored = ::write(pipeFds[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    // Ends when the child's end of the pipe closes, which works only because the parent closed its
    // own write end. Reading before waiting keeps a child with a long text from blocking forever.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

} // namespace

TEST(AsioSerialPort, OpenErrorNamesThePathAndTheSystemError)
{
    const std::string path = "/dev/vez-urezora-no-such-tty";
    EXPECT_THAT(openError(path), AllOf(HasSubstr(path), HasSubstr(std::strerror(ENOENT))));
}

TEST(AsioSerialPort, PermissionFailureNamesTheFix)
{
    char path[] = "/tmp/vav-serial-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::chmod(path, 0);

    // Only the file's mode is tested: the open is refused before it matters that this is no
    // terminal.
    const std::string text
        = ::geteuid() == 0 ? runAsUnprivileged([&] { return openError(path); }) : openError(path);
    ::unlink(path);
    EXPECT_THAT(text, AllOf(HasSubstr(path), HasSubstr(std::strerror(EACCES)), HasSubstr("dialout"),
                            HasSubstr("70-vez-urezora-dongle.rules")));
}

// Nothing else may write into the command stream while the host holds the port.
TEST(AsioSerialPort, HoldsThePortExclusively)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the pty to an unprivileged child";
    PtyPair pty;
    // Owning the terminal rules out a permission error, so a refusal must come from the exclusive
    // hold.
    ASSERT_EQ(::chown(pty.slavePath().c_str(), kNobody, kNobody), 0);

    const std::string text = runAsUnprivileged([&] {
        boost::asio::io_context io;
        AsioSerialPort port(io);
        try {
            port.open(pty.slavePath());
        } catch (const std::exception& e) {
            return std::string("first open failed: ") + e.what();
        }
        // The first port is still open here, in the same process.
        const int second = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
        if (second >= 0)
            return std::string("second open succeeded");
        return std::string(std::strerror(errno));
    });
    EXPECT_EQ(text, std::strerror(EBUSY));
}
