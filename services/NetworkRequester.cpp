#include "services/NetworkRequester.h"

#include "hub/training/ServiceEndpoint.h"
#include "services/ShellLog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

const char kAbortReason[] = "vavAbortReason";

bool isWebScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

NetworkRequester::NetworkRequester(std::chrono::milliseconds transferTimeout, qint64 maxBodyBytes, QObject* parent)
    : QObject(parent)
    , transferTimeout_(transferTimeout)
    , maxBodyBytes_(maxBodyBytes)
    , manager_(new QNetworkAccessManager(this))
{
    connect(manager_, &QNetworkAccessManager::finished, this, &NetworkRequester::finished);
}

NetworkRequester::~NetworkRequester()
{
    // Replies still under way are aborted with the manager; none of their
    // callbacks may run into a requester that is half gone.
    disconnect(manager_, nullptr, this, nullptr);
    for (QNetworkReply* reply : pending_.keys())
        disconnect(reply, nullptr, this, nullptr);
    pending_.clear();
    delete manager_;
}

void NetworkRequester::get(const std::string& url, std::function<void(const std::string&, NetworkError)> callback)
{
    get(QString::fromUtf8(url.c_str()), [callback = std::move(callback)](QByteArray& bytes, NetworkError error) {
        if (!callback)
            return;
        const std::string body = QString::fromUtf8(bytes).toUtf8().toStdString();
        callback(body, error);
    });
}

void NetworkRequester::post(const std::string& url, const std::string& body,
                            std::function<void(const std::string&, NetworkError)> callback)
{
    post(QString::fromUtf8(url.c_str()), QByteArray::fromStdString(body),
         [callback = std::move(callback)](QByteArray& bytes, NetworkError error) {
             if (!callback)
                 return;
             const std::string text = QString::fromUtf8(bytes).toUtf8().toStdString();
             callback(text, error);
         });
}

void NetworkRequester::get(const QString& url, Callback callback)
{
    start(url, nullptr, std::move(callback), Options());
}

void NetworkRequester::get(const QString& url, Callback callback, const Options& options)
{
    start(url, nullptr, std::move(callback), options);
}

void NetworkRequester::post(const QString& url, const QByteArray& body, Callback callback)
{
    start(url, &body, std::move(callback), Options());
}

void NetworkRequester::supersede(const QString& key)
{
    QNetworkReply* earlier = running_.take(key);
    if (earlier == nullptr)
        return;
    // Its callback is dropped first, so the abort's finished() finds nothing.
    pending_.remove(earlier);
    earlier->abort();
}

void NetworkRequester::start(const QString& url, const QByteArray* postBody, Callback callback, const Options& options)
{
    // A GET asks for what a URL holds now, so a newer one makes an older one
    // moot. A POST is an act of its own (one armband's registration, one
    // upload): two to one URL are both sent and both answered.
    const bool supersedes = postBody == nullptr;
    const QString key = supersedes ? url : QString();
    const quint64 generation = nextGeneration_++;
    if (supersedes) {
        supersede(key);
        newest_.insert(key, generation);
    }

    const QUrl target(url);
    QString refusal;
    if (!target.isValid() || !isWebScheme(target.scheme()) || target.host().isEmpty())
        refusal = QStringLiteral("not an http or https URL");
    else if (zizidu::training::ServiceEndpoint::isPlaceholder(target.host().toStdString()))
        refusal = QStringLiteral("a placeholder host, never looked up");
    if (!refusal.isEmpty()) {
        // Answered from the event loop, as a network failure would be.
        QTimer::singleShot(0, this, [this, url, key, generation, refusal, callback = std::move(callback)]() {
            if (!key.isEmpty()) {
                if (newest_.value(key) != generation)
                    return;
                newest_.remove(key);
            }
            qCDebug(vezShell) << "NetworkRequester encountered error:" << refusal << url;
            QByteArray empty;
            if (callback)
                callback(empty, Failed);
        });
        return;
    }

    QNetworkRequest request(target);
    request.setTransferTimeout(int(transferTimeout_.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = nullptr;
    if (postBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = manager_->post(request, *postBody);
    } else {
        reply = manager_->get(request);
    }
    pending_.insert(reply, Pending{key, generation, std::move(callback), options});
    if (!key.isEmpty())
        running_.insert(key, reply);

    const bool httpsOnly = options.httpsRedirectsOnly;
    connect(reply, &QNetworkReply::redirected, this, [reply, httpsOnly](const QUrl& next) {
        const bool fromHttps = reply->url().scheme() == QLatin1String("https");
        const QString scheme = next.scheme();
        if (!isWebScheme(scheme) || ((httpsOnly || fromHttps) && scheme != QLatin1String("https"))) {
            abortWith(reply, QStringLiteral("refused a redirect to %1").arg(next.toString()));
            return;
        }
        Q_EMIT reply->redirectAllowed();
    });
    const qint64 limit = options.maxBodyBytes >= 0 ? options.maxBodyBytes : maxBodyBytes_;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, limit](qint64 received, qint64 total) {
        if (received > limit || total > limit)
            abortWith(reply, QStringLiteral("the body is over %1 bytes").arg(limit));
    });
}

void NetworkRequester::abortWith(QNetworkReply* reply, const QString& reason)
{
    if (reply->property(kAbortReason).isNull())
        reply->setProperty(kAbortReason, reason);
    reply->abort();
}

void NetworkRequester::finished(QNetworkReply* reply)
{
    reply->deleteLater();
    const auto it = pending_.find(reply);
    if (it == pending_.end()) {
        qCDebug(vezShell) << "URL callback not found in NetworkRequester:" << reply->url().toString();
        return;
    }
    Pending request = std::move(it.value());
    pending_.erase(it);
    if (!request.key.isEmpty()) {
        if (running_.value(request.key) == reply)
            running_.remove(request.key);
        if (newest_.value(request.key) == request.generation)
            newest_.remove(request.key);
    }

    const qint64 limit = request.options.maxBodyBytes >= 0 ? request.options.maxBodyBytes : maxBodyBytes_;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString failure = reply->property(kAbortReason).toString();
    QByteArray body;
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
        failure = reply->errorString();
    if (failure.isEmpty() && (request.options.onlyStatus200 ? status != 200 : (status < 200 || status > 299)))
        failure = QStringLiteral("HTTP status %1").arg(status);
    if (failure.isEmpty()) {
        body = reply->read(limit + 1);
        if (body.size() > limit) {
            failure = QStringLiteral("the body is over %1 bytes").arg(limit);
            body.clear();
        }
    }
    if (!failure.isEmpty())
        qCDebug(vezShell) << "NetworkRequester encountered error:" << failure;
    if (request.callback)
        request.callback(body, failure.isEmpty() ? NoError : Failed);
}
