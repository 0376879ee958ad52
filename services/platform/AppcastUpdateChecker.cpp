/*
 * Asks an RSS feed for the newest release and reports it, or the reason there is none, through a
 * callback. check() first turns away feeds that cannot be asked, then sends one GET whose finished
 * handler decides the outcome and passes a good body to newestAppcastItem. Each check has its own
 * reply, stall timer and copy of the callback, so checks that overlap share only the settings and
 * the network manager. Both the early refusals and the network answers reach the callback from the
 * event loop, never from inside check().
 */
#include "services/platform/AppcastUpdateChecker.h"

#include "hub/training/ServiceEndpoint.h"
#include "services/NetworkRequester.h"
#include "services/ServicesBase.h"
#include "services/ShellLog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <stdexcept>
#include <utility>

namespace {

const char kUpdatesHost[] = "updates.vez-urezora.invalid";
const char kUpdatesStagingHost[] = "updates-staging.vez-urezora.invalid";
const char kFeedPath[] = "/connect_update";

// `version` is overwritten even on failure, so only the result tells whether it counts. "1..2" and
// "1." consist of allowed characters but fail, because the reader stops before the end of the
// text.
bool parseVersion(const QString& text, QVersionNumber& version)
{
    const QString trimmed = text.trimmed();
    // QVersionNumber lets its number reader skip blanks and signs inside the
    // text ("1. 2", "1.+2"): only digits and dots make a version here.
    for (const QChar c : trimmed) {
        if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    }
    int suffix = 0;
    version = QVersionNumber::fromString(trimmed, &suffix);
    // Judged before normalizing, which strips trailing zeros and would turn "0.0" into a null
    // version.
    const bool whole = !version.isNull() && suffix == trimmed.size();
    // 3 and 3.0.0 are one version.
    version = version.normalized();
    return whole;
}

// Keeps out relative links, which have no host, and schemes such as file.
bool isWebPage(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

// `newest` is filled as better items turn up, so it may hold an item even when the result is
// false; use it only on true.
bool newestAppcastItem(const QByteArray& xml, AppcastItem& newest, QString& error)
{
    QXmlStreamReader reader(xml);
    // Prefixes are matched as written, so a feed need not declare them.
    reader.setNamespaceProcessing(false);

    bool sawRoot = false;
    bool found = false;
    QVersionNumber newestVersion;
    bool inItem = false;
    QString version;
    QString link;

    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Refers to the reader's own buffer, so it must not be used once the reader has moved
            // on, as readElementText() makes it do.
            const QStringRef name = reader.qualifiedName();
            if (!sawRoot) {
                sawRoot = true;
                if (name != QLatin1String("rss")) {
                    error = QStringLiteral("not an RSS document");
                    return false;
                }
            }
            if (name == QLatin1String("item")) {
                // Cleared for each item, so that one without a version or link does not inherit
                // those of the item before.
                inItem = true;
                version.clear();
                link.clear();
            } else if (inItem && name == QLatin1String("enclosure")) {
                // The attribute wins over the element in either order: it replaces a version
                // already read, while the element below fills in only an empty one.
                const QStringRef attribute = reader.attributes().value(QLatin1String("sparkle:version"));
                if (!attribute.isEmpty())
                    version = attribute.toString();
            } else if (inItem && name == QLatin1String("sparkle:version")) {
                const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
                if (version.isEmpty())
                    version = text;
            } else if (inItem && name == QLatin1String("link")) {
                // Qualified names are compared whole, so an "atom:link" is not taken for the page.
                link = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            }
        } else if (reader.isEndElement() && reader.qualifiedName() == QLatin1String("item")) {
            // The item is judged at its end tag, because its version and link may come in any
            // order.
            inItem = false;
            QVersionNumber parsed;
            const QUrl page(link, QUrl::StrictMode);
            // `found` lets the first valid item in whatever its version. If "3.0" is followed by
            // "3.0.0", the two compare equal after normalizing and "3.0" stays, in its own
            // spelling.
            if (parseVersion(version, parsed) && isWebPage(page) && (!found || parsed > newestVersion)) {
                found = true;
                newestVersion = parsed;
                newest.version = version.trimmed();
                newest.page = page;
            }
        }
    }
    // Comes before the look at `found`: a feed cut off halfway offers nothing, even if a valid
    // item was read before the break.
    if (reader.hasError()) {
        error = QStringLiteral("malformed appcast: %1").arg(reader.errorString());
        return false;
    }
    if (!found) {
        error = QStringLiteral("the appcast offers no valid item");
        return false;
    }
    return true;
}

AppcastUpdateChecker::AppcastUpdateChecker(QUrl feed, std::chrono::milliseconds stallTimeout, qint64 maxBytes,
                                           std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent)
    , feed_(std::move(feed))
    , stallTimeout_(stallTimeout)
    , maxBytes_(maxBytes)
    , deadline_(deadline)
    , network_(new QNetworkAccessManager(this))
{
}

AppcastUpdateChecker::~AppcastUpdateChecker() = default;

// The empty URL returned for an empty base has no host, so check() reports it as no service.
QUrl AppcastUpdateChecker::updateFeedUrl()
{
    const bool staging = qEnvironmentVariableIsSet("VAV_CONNECT_CHECK_VERSION_ON_STAGING");
    const QString base = servicesBaseUrl(staging ? kUpdatesStagingHost : kUpdatesHost);
    if (base.isEmpty())
        return QUrl();
    return QUrl(base + QLatin1String(kFeedPath));
}

// `done` and the result are copied into the timer's callback, which runs after this call has
// returned. With this object as context, the answer is dropped if the checker is destroyed first.
void AppcastUpdateChecker::fail(const std::function<void(const UpdateCheckResult&)>& done, const QString& error,
                                bool noService)
{
    UpdateCheckResult result;
    result.error = error;
    result.noService = noService;
    // Answers come from the event loop, as a network answer would.
    QTimer::singleShot(0, this, [done, result]() { done(result); });
}

void AppcastUpdateChecker::check(std::function<void(const UpdateCheckResult&)> done)
{
    if (!feed_.isValid() || feed_.host().isEmpty()) {
        fail(done, QStringLiteral("no update feed is configured"), true);
        return;
    }
    if (zizidu::training::ServiceEndpoint::isPlaceholder(feed_.host().toStdString())) {
        fail(done,
             QStringLiteral("the update feed %1 is a placeholder; set VAV_CONNECT_SERVICES_URL").arg(feed_.toString()),
             true);
        return;
    }

    QNetworkRequest request(feed_);
    // The stall timer below stands in for the transfer time-out, and names
    // the failure.
    NetworkRequester::prepare(request, std::chrono::milliseconds(0));
    QNetworkReply* reply = network_->get(request);
    NetworkRequester::guard(reply, feed_, NetworkRequester::Limits{maxBytes_, deadline_});

    // Owned by the reply, so it goes when the reply does and cannot fire for one already deleted.
    auto* stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(int(stallTimeout_.count()));
    connect(stall, &QTimer::timeout, reply,
            [reply]() { NetworkRequester::abortWith(reply, QStringLiteral("the update feed stalled")); });
    stall->start();
    // Each redirect and each piece of data starts the wait anew: with 30 seconds allowed, data
    // arriving at second 25 moves the limit to second 55. The deadline given to guard() is not
    // extended by this.
    connect(reply, &QNetworkReply::redirected, stall, qOverload<>(&QTimer::start));
    connect(reply, &QIODevice::readyRead, stall, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::finished, this, [this, reply, done]() {
        // Deletion waits for the event loop, so the reply can still be read below.
        reply->deleteLater();
        UpdateCheckResult result;
        // Looked at before the reply's own error, since an aborted reply also reports an error,
        // but only a general one.
        const QString reason = NetworkRequester::abortReason(reply);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!reason.isEmpty()) {
            result.error = reason;
        } else if (reply->error() != QNetworkReply::NoError) {
            result.error = QStringLiteral("the update feed could not be read: %1").arg(reply->errorString());
        } else if (status != 200) {
            result.error = QStringLiteral("the update feed answered with status %1").arg(status);
        } else {
            const QByteArray body = NetworkRequester::takeBody(reply);
            AppcastItem item;
            // A body of exactly maxBytes_ is accepted.
            if (body.size() > maxBytes_) {
                // On failure the parser has written its reason straight into result.error, so that
                // case needs no branch of its own.
                result.error = QStringLiteral("the update feed is too large");
            } else if (newestAppcastItem(body, item, result.error)) {
                result.ok = true;
                result.version = item.version;
                result.page = item.page;
            }
        }
        done(result);
    });
}
