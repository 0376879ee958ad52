#include "tests/services/SettingsReads.h"

#include <QSettings>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::atomic<bool> counting{false};
std::atomic<int> lookups{0};
// Written only while nothing counts.
std::string watchedPath;

using StatxFunction = int (*)(int, const char*, int, unsigned int, struct statx*);

StatxFunction realStatx()
{
    static const auto real = reinterpret_cast<StatxFunction>(::dlsym(RTLD_NEXT, "statx"));
    if (real == nullptr)
        std::abort();
    return real;
}

} // namespace

// Takes the place of the C library's statx for the whole program (a test
// program links this file only when it counts) and hands every call on.
extern "C" int statx(int dirfd, const char* __restrict path, int flags, unsigned int mask,
                     struct statx* __restrict buffer) noexcept
{
    if (counting.load() && watchedPath == path)
        ++lookups;
    return realStatx()(dirfd, path, flags, mask, buffer);
}

namespace storetest {

SettingsReads::SettingsReads()
{
    realStatx();
    watchedPath = QSettings().fileName().toStdString();
    lookups = 0;
    counting = true;
}

SettingsReads::~SettingsReads()
{
    counting = false;
}

int SettingsReads::count() const
{
    return lookups.load();
}

int SettingsReads::perSettingsObject()
{
    SettingsReads reads;
    QSettings().value(QStringLiteral("anything"));
    return reads.count();
}

} // namespace storetest
