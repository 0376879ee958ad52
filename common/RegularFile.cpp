#include "common/RegularFile.h"

#include "common/UniqueFd.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes, bool followLinks, std::string& bytes,
                                int& error, struct stat* opened)
{
    bytes.clear();
    error = 0;
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    UniqueFd file(::open(path.c_str(), flags));
    if (file.get() < 0) {
        error = errno;
        return RegularFileRead::NotOpened;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        error = errno;
        return RegularFileRead::Failed;
    }
    if (opened != nullptr)
        *opened = info;
    if (!S_ISREG(info.st_mode))
        return RegularFileRead::NotRegular;
    if (info.st_size < 0 || std::size_t(info.st_size) > maxBytes)
        return RegularFileRead::TooLarge;
    // The size may change while it is read (or be 0 for a file that has
    // content, as some file systems show): read to the end, up to one byte
    // past the cap.
    std::string read(maxBytes + 1, '\0');
    std::size_t total = 0;
    while (total < read.size()) {
        const ssize_t n = ::read(file.get(), &read[total], read.size() - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return RegularFileRead::Failed;
        }
        if (n == 0)
            break;
        total += std::size_t(n);
    }
    if (total > maxBytes)
        return RegularFileRead::TooLarge;
    read.resize(total);
    bytes = std::move(read);
    return RegularFileRead::Read;
}
