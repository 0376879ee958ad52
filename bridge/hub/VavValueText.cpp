#include "bridge/hub/VavValueText.h"

QString formatFirmwareVersion(const vav::FirmwareVersion& version)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version.major)
        .arg(version.minor)
        .arg(version.patch)
        .arg(version.hardwareRevision);
}

bool isFirmwareVersionNewer(const vav::FirmwareVersion& a, const vav::FirmwareVersion& b)
{
    if (a.major != b.major)
        return false;
    return a.minor > b.minor || (a.minor == b.minor && a.patch > b.patch);
}

QString batteryLevelWord(int level)
{
    // Compared unsigned so that negative levels read as unknown too.
    if (static_cast<unsigned>(level) > 100u)
        return QStringLiteral("unknown");
    if (level < 6)
        return QStringLiteral("very-low");
    if (level < 16)
        return QStringLiteral("low");
    if (level < 61)
        return QStringLiteral("medium");
    if (level > 95)
        return QStringLiteral("full");
    return QStringLiteral("high");
}
