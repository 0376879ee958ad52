// A downloaded firmware image as the version monitor checks it before it may
// enter the cache.
//
// Asserts besides "no crash": what passes is lines of ":" and hex digits
// whose record bytes sum to 0, with at least one data record, and whose last
// non-empty line is an end record (no data, type 01).
#include "fuzz/support/Checks.h"
#include "services/IntelHex.h"

#include <QByteArray>
#include <QList>

#include <cctype>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray image(reinterpret_cast<const char*>(data), int(size));
    if (!isValidIntelHex(image))
        return 0;

    QList<QByteArray> lines = image.split('\n');
    while (!lines.isEmpty() && (lines.last().isEmpty() || lines.last() == "\r"))
        lines.removeLast();
    fuzzcheck::require(!lines.isEmpty(), "an image without records passed", image.toStdString());
    const QByteArray last = lines.last().trimmed();
    fuzzcheck::require(last.size() == 11 && last.startsWith(":00") && last.mid(7, 2) == "01",
                       "the last record is not the end record", image.toStdString());
    bool data_record = false;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        fuzzcheck::require(line.size() >= 11 && line.startsWith(':') && line.size() % 2 == 1,
                           "a line that is no record passed", image.toStdString());
        unsigned sum = 0;
        for (int i = 1; i < line.size(); i += 2) {
            bool ok = false;
            sum += line.mid(i, 2).toUInt(&ok, 16);
            fuzzcheck::require(ok && std::isxdigit(static_cast<unsigned char>(line[i])) &&
                                   std::isxdigit(static_cast<unsigned char>(line[i + 1])),
                               "a record with a digit that is not hex passed", image.toStdString());
        }
        fuzzcheck::require((sum & 0xFF) == 0, "a record with a wrong checksum passed", image.toStdString());
        data_record = data_record || line.mid(7, 2) == "00";
    }
    fuzzcheck::require(data_record, "an image without data passed", image.toStdString());
    return 0;
}
