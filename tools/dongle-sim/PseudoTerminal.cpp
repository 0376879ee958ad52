/*
 * Opens a pty pair, makes both ends raw and the master non-blocking, and records the slave's path
 * for the host to open. open() either completes or closes both descriptors and rethrows, and
 * close() may be called in any state because -1 marks an end that is not open.
 */
#include "tools/dongle-sim/PseudoTerminal.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pty.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace vavsim {

namespace {

void makeRaw(int fd, const char* which)
{
    termios settings {};
    if (tcgetattr(fd, &settings) != 0)
        throw std::system_error(errno, std::generic_category(), std::string("tcgetattr on the pty ") + which);
    cfmakeraw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        throw std::system_error(errno, std::generic_category(), std::string("tcsetattr on the pty ") + which);
}

// The existing status flags are kept and O_NONBLOCK added, so a full pty gives EAGAIN instead of
// blocking the writer. FD_CLOEXEC keeps programs started by exec from inheriting the master and
// holding it open.
void setFlags(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "fcntl on the pty");
}

} // namespace

PseudoTerminal::~PseudoTerminal()
{
    close();
}

void PseudoTerminal::open()
{
    close();
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "openpty");
    // Stored before the steps that can throw, so that close() in the handler finds both
    // descriptors.
    master_ = master;
    slave_ = slave;
    try {
        // Both ends raw before anyone sees the path: no echo, no line
        // discipline rewriting 0x0a or 0x0d inside binary packets.
        makeRaw(master_, "master");
        makeRaw(slave_, "slave");
        setFlags(master_);
        if (fcntl(slave_, F_SETFD, FD_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "fcntl on the pty slave");
        char name[PATH_MAX] = {};
        if (ttyname_r(slave_, name, sizeof name) != 0)
            throw std::system_error(errno, std::generic_category(), "ttyname_r on the pty slave");
        slavePath_ = name;
    } catch (...) {
        close();
        throw;
    }
}

void PseudoTerminal::close()
{
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
    slavePath_.clear();
}

} // namespace vavsim
