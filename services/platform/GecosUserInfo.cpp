/*
 * Looks up the real uid with getpwuid_r, retrying with a bigger buffer while the entry does not
 * fit, and hands its GECOS text to displayNameFromGecos; a failed lookup gives an empty name.
 */
#include "services/platform/GecosUserInfo.h"

#include "services/ShellLog.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

QString displayNameFromGecos(const QByteArray& gecos)
{
    const int comma = gecos.indexOf(',');
    return QString::fromUtf8(comma < 0 ? gecos : gecos.left(comma)).trimmed();
}

QString GecosUserInfo::displayName() const
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    // Entries from network directories can exceed the suggested size; grow
    // the buffer until the entry fits, within reason.
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // Once the buffer has reached 1 MiB, ERANGE is no longer retried and is handled as an
        // error below.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) {
            qCDebug(vezShell) << "cannot read the password entry of uid" << getuid() << ":" << std::strerror(error);
            return QString();
        }
        // A uid without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
        if (found == nullptr || found->pw_gecos == nullptr)
            return QString();
        return displayNameFromGecos(QByteArray(found->pw_gecos));
    }
}
