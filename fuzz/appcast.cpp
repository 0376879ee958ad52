// An update feed (RSS 2.0 appcast) as the update checker reads the body it
// fetched.
//
// Asserts besides "no crash": a feed is either refused with a reason or
// offers an item whose version is numbers joined by dots and whose page is
// an http(s) address with a host.
#include "shell/platform/AppcastUpdateChecker.h"
#include "fuzz/support/Checks.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray xml(reinterpret_cast<const char*>(data), int(size));
    AppcastItem item;
    QString error;
    if (!newestAppcastItem(xml, item, error)) {
        fuzzcheck::require(!error.isEmpty(), "a refused feed without a reason", xml.toStdString());
        return 0;
    }
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    fuzzcheck::require(dotted.match(item.version.trimmed()).hasMatch(), "offered version is not dotted numbers",
                       xml.toStdString());
    const QString scheme = item.page.scheme().toLower();
    fuzzcheck::require(item.page.isValid() && !item.page.host().isEmpty() && (scheme == "http" || scheme == "https"),
                       "offered page is not an http(s) address", xml.toStdString());
    return 0;
}
