/*
 * Turns firmware versions into text and back, compares them and names battery levels, all without
 * state. parseFirmwareVersion reads the four-part form that formatFirmwareVersion writes; the
 * three-part short form is refused.
 */
#include "bridge/hub/VavValueText.h"

#include <QStringList>

QString formatFirmwareVersion(const vav::FirmwareVersion& version)
{
    // arg() fills the lowest-numbered marker left, so the order of the calls matters: 1, 5, 1970
    // and 2 give "1.5.1970.2".
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version.major)
        .arg(version.minor)
        .arg(version.patch)
        .arg(version.hardwareRevision);
}

QString formatFirmwareVersionShort(const vav::FirmwareVersion& version)
{
    return QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

bool parseFirmwareVersion(vav::FirmwareVersion& out, const QString& text)
{
    // Empty parts are kept, so "1.2.3." splits into four and fails below on the empty last one.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    std::uint32_t numbers[4];
    for (int i = 0; i < 4; ++i) {
        // toUInt alone would take "+1" and " 1"; only plain digits are a version.
        const QString& part = parts[i];
        // 4294967295 has ten digits. The cap also keeps the number at or below 9999999999, which
        // fits in 64 bits, so the conversion cannot overflow before the range test.
        if (part.isEmpty() || part.size() > 10)
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        const qulonglong number = part.toULongLong();
        if (number > 0xffffffffull)
            return false;
        numbers[i] = static_cast<std::uint32_t>(number);
    }
    out.major = numbers[0];
    out.minor = numbers[1];
    out.patch = numbers[2];
    out.hardwareRevision = numbers[3];
    return true;
}

bool isFirmwareVersionGreater(const vav::FirmwareVersion& a, const vav::FirmwareVersion& b)
{
    if (a.major != b.major)
        return a.major > b.major;
    if (a.minor != b.minor)
        return a.minor > b.minor;
    return a.patch > b.patch;
}

bool isFirmwareVersionNewer(const vav::FirmwareVersion& a, const vav::FirmwareVersion& b)
{
    // 2.0.0 against 1.9.9 is false here but true in isFirmwareVersionGreater, so false does not
    // mean older or equal.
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
    // What is left after this test is 61 to 95: 95 gives "high", 96 "full".
    if (level > 95)
        return QStringLiteral("full");
    return QStringLiteral("high");
}
