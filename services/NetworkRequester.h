#pragma once

#include "services/INetworkRequest.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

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
// supersede each other: each is sent and answered. A transfer
// that stalls for the transfer time-out, a body over the size limit, any
// status other than 2xx and any network error give error 1 with an empty
// body. URLs on a placeholder host (".invalid") are never looked up: they
// fail at once. Redirects are followed (at most 5) unless they lead from
// https to http. Main thread only; callbacks run from the event loop, never
// from inside get() or post(), and never after the requester is gone.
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

    explicit NetworkRequester(std::chrono::milliseconds transferTimeout = std::chrono::seconds(30),
                              qint64 maxBodyBytes = 16 * 1024 * 1024, QObject* parent = nullptr);
    ~NetworkRequester() override;

    // The body goes through UTF-8 text and back before the callback sees it.
    void get(const std::string& url, std::function<void(const std::string& body, NetworkError error)> callback) override;
    // Posted as "application/json".
    void post(const std::string& url, const std::string& body,
              std::function<void(const std::string& body, NetworkError error)> callback) override;

    void get(const QString& url, Callback callback);
    void get(const QString& url, Callback callback, const Options& options);
    void post(const QString& url, const QByteArray& body, Callback callback);

private Q_SLOTS:
    void finished(QNetworkReply* reply);

private:
    struct Pending {
        // The URL text for a GET; empty for a POST, which nothing supersedes.
        QString key;
        quint64 generation = 0;
        Callback callback;
        Options options;
    };

    void start(const QString& url, const QByteArray* postBody, Callback callback, const Options& options);
    void supersede(const QString& key);
    static void abortWith(QNetworkReply* reply, const QString& reason);

    const std::chrono::milliseconds transferTimeout_;
    const qint64 maxBodyBytes_;
    QNetworkAccessManager* manager_;
    QHash<QNetworkReply*, Pending> pending_;
    // The generation of the newest request per URL text; refused requests
    // (placeholder hosts) count too.
    QHash<QString, quint64> newest_;
    QHash<QString, QNetworkReply*> running_;
    quint64 nextGeneration_ = 1;
};
