// An update feed (RSS 2.0 appcast) as the update checker reads the body it
// fetched: the input once as the feed's bytes, and once as the script of a
// feed built here, whose newest valid item is known beforehand.
//
// Asserts besides "no crash": a feed is either refused with a reason or
// offers an item whose version is numbers joined by dots and whose page is
// an http(s) address with a host; of a built feed, the item offered is the
// newest valid one (the first of equals), and a feed without a valid item
// is refused.
#include "services/platform/AppcastUpdateChecker.h"
#include "fuzz/support/ByteScript.h"
#include "fuzz/support/Checks.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void checkAnyFeed(const QByteArray& xml)
{
    AppcastItem item;
    QString error;
    if (!newestAppcastItem(xml, item, error)) {
        fuzzcheck::require(!error.isEmpty(), "a refused feed without a reason", xml.toStdString());
        return;
    }
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    fuzzcheck::require(dotted.match(item.version.trimmed()).hasMatch(), "offered version is not dotted numbers",
                       xml.toStdString());
    const QString scheme = item.page.scheme().toLower();
    fuzzcheck::require(item.page.isValid() && !item.page.host().isEmpty() && (scheme == "http" || scheme == "https"),
                       "offered page is not an http(s) address", xml.toStdString());
}

struct BuiltItem {
    std::string versionText; // as written, blanks included
    std::vector<int> version; // without trailing zeros; empty when not a version
    std::string link;
    bool valid = false;
};

BuiltItem buildItem(fuzzinput::ByteScript& input, std::size_t index)
{
    BuiltItem item;
    const std::size_t parts = input.number<std::size_t>(1, 4);
    for (std::size_t i = 0; i < parts; ++i) {
        const int part = input.number<int>(0, 999);
        item.versionText += (i ? "." : "") + std::to_string(part);
        item.version.push_back(part);
    }
    while (!item.version.empty() && item.version.back() == 0)
        item.version.pop_back();
    bool versionValid = true;
    switch (input.number<int>(0, 7)) {
    case 0: item.versionText += "-beta"; versionValid = false; break;
    case 1: item.versionText += "."; versionValid = false; break;
    case 2: item.versionText = "v" + item.versionText; versionValid = false; break;
    case 3: item.versionText = " \n " + item.versionText + "\t"; break;
    case 4: item.versionText.clear(); versionValid = false; break;
    default: break;
    }
    const std::string path = "/releases/" + std::to_string(index);
    switch (input.number<int>(0, 4)) {
    case 0: item.link = "ftp://example.com" + path; break;
    case 1: item.link = "https://" + path; break;
    case 2: item.link = "http://example.com" + path; break;
    default: item.link = "https://example.com" + path; break;
    }
    const bool linkValid = item.link.rfind("ftp:", 0) != 0 && item.link != "https://" + path;
    item.valid = versionValid && linkValid;
    return item;
}

std::string itemXml(const BuiltItem& item, int form)
{
    std::string xml = "<item><title>Release</title>";
    const std::string version = item.versionText;
    const std::string element = version.empty() ? "" : "<sparkle:version>" + version + "</sparkle:version>";
    const std::string enclosure = "<enclosure url=\"https://example.com/x.tar.gz\"" +
                                  (version.empty() ? std::string() : " sparkle:version=\"" + version + "\"") +
                                  " length=\"1\"/>";
    switch (form) {
    case 0: xml += element + "<link>" + item.link + "</link>"; break;
    case 1: xml += "<link>" + item.link + "</link>" + enclosure; break;
    default: xml += enclosure + "<link> " + item.link + " </link>" + element; break;
    }
    return xml + "</item>";
}

void checkBuiltFeed(fuzzinput::ByteScript& input)
{
    const std::size_t count = input.number<std::size_t>(0, 8);
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Updates</title>";
    const BuiltItem* newest = nullptr;
    std::vector<BuiltItem> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        items.push_back(buildItem(input, i));
        xml += itemXml(items.back(), input.number<int>(0, 2));
    }
    xml += "</channel></rss>";
    for (const BuiltItem& item : items) {
        if (item.valid && (!newest || newest->version < item.version))
            newest = &item;
    }

    AppcastItem offered;
    QString error;
    const bool ok = newestAppcastItem(QByteArray::fromStdString(xml), offered, error);
    if (!newest) {
        fuzzcheck::require(!ok && !error.isEmpty(), "a feed without a valid item was not refused", xml);
        return;
    }
    fuzzcheck::require(ok, "a feed with a valid item was refused", xml);
    fuzzcheck::require(offered.version == QString::fromStdString(newest->versionText).trimmed(),
                       "the offered version is not the newest", xml);
    fuzzcheck::require(offered.page == QUrl(QString::fromStdString(newest->link)),
                       "the offered page is not the newest item's", xml);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    checkAnyFeed(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    fuzzinput::ByteScript input(data, size);
    checkBuiltFeed(input);
    return 0;
}
