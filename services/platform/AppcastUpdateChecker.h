#pragma once

#include "services/IUpdateChecker.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

// The newest release an RSS 2.0 appcast offers.
struct AppcastItem {
    QString version;
    QUrl page;
};

// Reads the items of an appcast: the version from the "sparkle:version"
// attribute of the item's enclosure or from an element of that name, the page
// from <link>. Items without a dotted version or without an http(s) page are
// not offered. The greatest version wins (the first of equals). Returns false
// with `error` set on malformed XML or when no item is valid.
bool newestAppcastItem(const QByteArray& xml, AppcastItem& item, QString& error);

// Fetches the update feed with a plain GET and reports its newest item.
// The request follows the requester's rules (NetworkRequester::prepare and
// guard): no redirect to http after https, the body as it is (never
// compressed), at most `maxBytes` of it, all within `deadline`. A transfer
// that stalls for `stallTimeout` and any status but 200 fail the check too.
// A feed on a placeholder host (".invalid") is never contacted. Each check
// is answered, however many run at once.
class AppcastUpdateChecker : public QObject, public IUpdateChecker {
    Q_OBJECT

public:
    explicit AppcastUpdateChecker(QUrl feed, std::chrono::milliseconds stallTimeout = std::chrono::seconds(30),
                                  qint64 maxBytes = 1024 * 1024,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(120),
                                  QObject* parent = nullptr);
    ~AppcastUpdateChecker() override;

    void check(std::function<void(const UpdateCheckResult&)> done) override;

    // <services base>/connect_update: VAV_CONNECT_SERVICES_URL (http or https)
    // when set, else the built-in production or (with
    // VAV_CONNECT_CHECK_VERSION_ON_STAGING) staging placeholder host over
    // https. An empty URL when the variable is malformed.
    static QUrl updateFeedUrl();

private:
    void fail(const std::function<void(const UpdateCheckResult&)>& done, const QString& error,
              bool noService = false);

    QUrl feed_;
    std::chrono::milliseconds stallTimeout_;
    qint64 maxBytes_;
    std::chrono::milliseconds deadline_;
    QNetworkAccessManager* network_;
};
