// "INFO.TXT" of a bootloader drive as the detector reads it: the version of
// the armband's firmware and its MAC text.
//
// Asserts besides "no crash": a text over 64 KiB reads as nothing; a version
// is read exactly when application.version holds major, minor, patch and
// hardware_revision, each a whole number from 0 to 2^31-1 (anything else
// counts as 0), and it is those numbers; the MAC text is the text at
// hardware.mac_address, or "".
#include "fuzz/support/Checks.h"
#include "fuzz/support/QtJsonLeaks.h"
#include "services/UsbDetector.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <cstdint>

namespace {

// A member as the detector counts it: missing is -1, a whole number in the
// int range is itself, anything else is 0.
double part(const QJsonObject& numbers, const char* key)
{
    const QJsonValue value = numbers.value(QLatin1String(key));
    if (value.isUndefined())
        return -1;
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    return (std::floor(d) == d && d >= -2147483648.0 && d <= 2147483647.0) ? d : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), int(size));
    const QJsonObject info = parseBootloaderInfo(content);
    if (content.size() > UsbDetector::kMaxInfoBytes)
        fuzzcheck::require(info.isEmpty(), "an oversized INFO.TXT was read");

    vav::FirmwareVersion version{7, 7, 7, 7};
    const bool read = bootloaderInfoVersion(info, version);
    const QString mac = bootloaderInfoMacAddress(info);

    // The same paths, walked apart from the code under test.
    const QJsonObject numbers =
        info.value(QStringLiteral("application")).toObject().value(QStringLiteral("version")).toObject();
    const double parts[4] = {part(numbers, "major"), part(numbers, "minor"), part(numbers, "patch"),
                             part(numbers, "hardware_revision")};
    const bool valid = parts[0] >= 0 && parts[1] >= 0 && parts[2] >= 0 && parts[3] >= 0;
    const std::string detail = content.left(512).toStdString();
    fuzzcheck::require(read == valid, read ? "a version read from invalid numbers" : "a valid version not read",
                       detail);
    if (read) {
        fuzzcheck::require(version.major == parts[0] && version.minor == parts[1] && version.patch == parts[2] &&
                               version.hardwareRevision == parts[3],
                           "the version read is not the file's", detail);
    } else {
        fuzzcheck::require(version == vav::FirmwareVersion{7, 7, 7, 7}, "a refused version changed the output",
                           detail);
    }
    const QJsonValue macValue = info.value(QStringLiteral("hardware")).toObject().value(QStringLiteral("mac_address"));
    fuzzcheck::require(mac == (macValue.isString() ? macValue.toString() : QString()),
                       "the MAC text is not the file's", detail);
    return 0;
}
