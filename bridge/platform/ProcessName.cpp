#include "bridge/platform/ProcessName.h"

#include <fstream>
#include <iterator>
#include <string>

#include <limits.h>
#include <unistd.h>

namespace {

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

std::string executableNameOfProcess(long pid)
{
    if (pid <= 0)
        return "";
    const std::string dir = "/proc/" + std::to_string(pid);

    char target[PATH_MAX];
    const ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
        std::string path(target, static_cast<std::size_t>(length));
        // The link of an executable replaced since the start (an upgrade)
        // carries this suffix; the name is still the program's.
        static const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.erase(path.size() - deleted.size());
        const std::string name = baseName(path);
        if (!name.empty())
            return name;
    }

    // Another user's process: its command line is still readable.
    const std::string cmdline = readFile(dir + "/cmdline");
    const std::string argv0 = baseName(cmdline.substr(0, cmdline.find('\0')));
    if (!argv0.empty())
        return argv0;

    // The kernel's command name, cut to 15 characters.
    std::string comm = readFile(dir + "/comm");
    while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return comm;
}
