#pragma once

#include "services/INetworkRequest.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// INetworkRequest over a QNetworkAccessManager of its own.
//
// Each callback is bound to its own reply. A later GET of the same URL text
// supersedes an earlier one still under way: the earlier is aborted and its
// callback never runs, so only the newest callback runs, once. POSTs never
// supersede each other: each is sent and answered. A transfer that stalls
// for the transfer time-out, one still under way at the deadline, a body over
// the size limit, a body in an encoding other than identity, any status other
// than 2xx and any network error give error 1 with an empty body. URLs on a
// placeholder host (".invalid") are never looked up: they fail at once.
// Redirects are followed (at most 5) unless they lead to http once any URL
// of the chain was https. Main thread only; callbacks run from the event
// loop, never from inside get() or post(), and never after the requester is
// gone.
class NetworkRequester : public QObject, public INetworkRequest {
    Q_OBJECT

public:
    using Callback = std::function<void(QByteArray& body, INetworkRequest::NetworkError error)>;

    // Limits beyond the requester's own, for one request.
    struct Options {
        // A body over this many bytes fails the request; -1: the requester's.
        qint64 maxBodyBytes = -1;
        // Only status 200 counts as success.
        bool onlyStatus200 = false;
        // Redirects may lead to https targets only.
        bool httpsRedirectsOnly = false;
    };

    // The longest any request may take, redirects included, however the
    // server trickles its answer.
    static constexpr std::chrono::milliseconds kDeadline{120000};

    explicit NetworkRequester(std::chrono::milliseconds transferTimeout = std::chrono::seconds(30),
                              qint64 maxBodyBytes = 16 * 1024 * 1024, std::chrono::milliseconds deadline = kDeadline,
                              QObject* parent = nullptr);
    ~NetworkRequester() override;

    // Tests: trust these certificates alone, in place of the system's.
    void setCaCertificatesForTesting(const QList<QSslCertificate>& certificates);

    // The rules every web request of the program follows, for code that
    // sends its own (the update checker).
    struct Limits {
        qint64 maxBodyBytes;
        std::chrono::milliseconds deadline;
        // Redirects may lead to https targets only.
        bool httpsRedirectsOnly = false;
    };
    // Asks for the body as it is (no compression, so that a size limit
    // counts what is held), for at most 5 redirects each vetted by guard(),
    // and sets the transfer time-out (0: none).
    static void prepare(QNetworkRequest& request, std::chrono::milliseconds transferTimeout);
    // Aborts `reply` (sent for `url`) once its body passes the limit, when
    // the body comes encoded, at the deadline, or at a redirect to anything
    // but http(s) or to http after https; the reason is then abortReason().
    // The body is taken from the reply as it comes (takeBody()), so that
    // what is held never passes the limit by more than a small buffer.
    static void guard(QNetworkReply* reply, const QUrl& url, const Limits& limits);
    // The body of a guarded reply, once it has finished (what has come so
    // far before).
    static QByteArray takeBody(QNetworkReply* reply);
    // Why guard() or abortWith() aborted the reply; "" when neither did.
    static QString abortReason(const QNetworkReply* reply);
    // Aborts `reply`, keeping the first reason given.
    static void abortWith(QNetworkReply* reply, const QString& reason);

    // The body goes through UTF-8 text and back before the callback sees it.
    void get(const std::string& url, std::function<void(const std::string& body, NetworkError error)> callback) override;
    // Posted as "application/json".
    void post(const std::string& url, const std::string& body,
              std::function<void(const std::string& body, NetworkError error)> callback) override;

    void get(const QString& url, Callback callback);
    void get(const QString& url, Callback callback, const Options& options);
    void post(const QString& url, const QByteArray& body, Callback callback);

    // Inside a callback: whether the server answered that request with an
    // HTTP status. So a failed request was answered with an error status, or
    // with a body the requester or the caller would not take; otherwise it
    // never reached a server that answered (refused, unreachable, a
    // placeholder host, closed or silent without a status). False outside
    // callbacks.
    bool answeredByServer() const { return answeredByServer_; }

private Q_SLOTS:
    void finished(QNetworkReply* reply);

private:
    class BodyCollector;

    struct Pending {
        // The URL text for a GET; empty for a POST, which nothing supersedes.
        QString key;
        quint64 generation = 0;
        Callback callback;
        Options options;
    };

    void start(const QString& url, const QByteArray* postBody, Callback callback, const Options& options);
    void supersede(const QString& key);

    const std::chrono::milliseconds transferTimeout_;
    const qint64 maxBodyBytes_;
    const std::chrono::milliseconds deadline_;
    QList<QSslCertificate> testCaCertificates_;
    QNetworkAccessManager* manager_;
    QHash<QNetworkReply*, Pending> pending_;
    // The generation of the newest request per URL text; refused requests
    // (placeholder hosts) count too.
    QHash<QString, quint64> newest_;
    QHash<QString, QNetworkReply*> running_;
    quint64 nextGeneration_ = 1;
    bool answeredByServer_ = false;
};
