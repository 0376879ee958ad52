// A version document as the version monitor reads the body it fetched.
//
// Asserts besides "no crash": a version is read exactly when the document is
// a JSON object (as the strict reader of outside JSON, parseJsonObject, takes
// it; its own tests cover what it accepts) whose
// data.firmware.revD.currentVersion is three dot-joined decimal numbers that
// fit in 32 bits (leading zeros allowed), and it is those numbers with
// hardware revision 2; the link is the text at data.firmware.revD.downloadLink.
#include "fuzz/support/Checks.h"
#include "fuzz/support/QtJsonLeaks.h"
#include "services/JsonFields.h"
#include "services/VersionMonitor.h"

#include <QByteArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    vav::FirmwareVersion version{7, 7, 7, 7};
    QString link = QStringLiteral("untouched");
    const bool read = readRevDVersion(body, version, link);

    // The same path, walked apart from the code under test.
    const QJsonObject revD = parseJsonObject(body)
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("firmware"))
                                 .toObject()
                                 .value(QStringLiteral("revD"))
                                 .toObject();
    const QString text = revD.value(QStringLiteral("currentVersion")).toString();
    // \A and \z: "$" would also match before a final newline, which the reader rightly refuses.
    static const QRegularExpression three(QStringLiteral("\\A([0-9]+)\\.([0-9]+)\\.([0-9]+)\\z"));
    const QRegularExpressionMatch match = three.match(text);
    bool fits = match.hasMatch();
    std::uint32_t parts[3] = {};
    for (int i = 0; fits && i < 3; ++i) {
        // Leading zeros first: only the number must fit.
        QString digits = match.captured(i + 1);
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
            digits.remove(0, 1);
        const qulonglong value = digits.toULongLong(&fits);
        fits = fits && value <= 0xFFFFFFFFull;
        parts[i] = std::uint32_t(value);
    }
    fuzzcheck::require(read == fits, read ? "a version read from no valid text" : "a valid version not read",
                       body.toStdString());
    if (read) {
        fuzzcheck::require(version.major == parts[0] && version.minor == parts[1] && version.patch == parts[2] &&
                               version.hardwareRevision == 2,
                           "the version read is not the text's", body.toStdString());
    } else {
        fuzzcheck::require(version == vav::FirmwareVersion{7, 7, 7, 7}, "a refused version changed the output",
                           body.toStdString());
    }
    const QJsonValue linkValue = revD.value(QStringLiteral("downloadLink"));
    if (!linkValue.isUndefined())
        fuzzcheck::require(link == linkValue.toString(), "the link is not the document's", body.toStdString());
    return 0;
}
