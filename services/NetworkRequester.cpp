/*
 * Sends HTTP GET and POST requests and answers each through a callback with the body or a failure.
 * start() refuses unusable URLs, lets a new GET replace a running one to the same URL, and records
 * the callback under its reply. guard() then attaches the limits on time, redirects, encoding and
 * size; whatever breaks one goes through abortWith(), which notes the reason on the reply. The
 * manager's finished signal brings every reply to finished(), which settles the outcome and calls
 * back. A superseded GET gets no callback at all.
 */
#include "services/NetworkRequester.h"

#include "hub/training/ServiceEndpoint.h"
#include "services/ShellLog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

namespace {

// Dynamic property on the reply that carries the reason from abortWith() to finished() and
// abortReason().
const char kAbortReason[] = "vavAbortReason";

bool isWebScheme(const QString& scheme)
{
    // QUrl keeps schemes in lower case, so an exact comparison is enough.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// What Qt may hold of a body before it is taken.
constexpr qint64 kReadBufferBytes = 256 * 1024;

} // namespace

// The body of a guarded reply as it has come so far.
class NetworkRequester::BodyCollector : public QObject {
public:
    static constexpr const char* kName = "vavBodyCollector";

    // The reply is the parent, so the collector and the bytes it holds go when the reply does.
    explicit BodyCollector(QNetworkReply* reply)
        : QObject(reply)
    {
        setObjectName(QLatin1String(kName));
    }

    static BodyCollector* of(QNetworkReply* reply)
    {
        // The class has no Q_OBJECT, so it is found by object name; the cast relies on no other
        // direct child of the reply bearing that name.
        return static_cast<BodyCollector*>(
            reply->findChild<QObject*>(QLatin1String(kName), Qt::FindDirectChildrenOnly));
    }

    // Takes what Qt holds; past `maxBytes`, aborts the reply and keeps
    // nothing.
    void collect(QNetworkReply* reply, qint64 maxBytes)
    {
        // Remembered for takeBody(), which collects once more without being told the limit.
        limit = maxBytes;
        if (tooLarge)
            return;
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return;
        // Tested before reading, so the held body never exceeds the limit. With a limit of 1000
        // and 900 bytes held, 100 more are taken, while 101 abort the reply.
        if (body.size() + available > maxBytes) {
            // Set before the abort, which emits the reply's signals within the call; later calls
            // then take nothing more.
            tooLarge = true;
            body = QByteArray();
            abortWith(reply, QStringLiteral("the body is too large (over %1 bytes)").arg(maxBytes));
            return;
        }
        body += reply->read(available);
    }

    QByteArray body;
    qint64 limit = 0;
    bool tooLarge = false;
};

NetworkRequester::NetworkRequester(std::chrono::milliseconds transferTimeout, qint64 maxBodyBytes,
                                   std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent)
    , transferTimeout_(transferTimeout)
    , maxBodyBytes_(maxBodyBytes)
    , deadline_(deadline)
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
    // Deleted here, while the members still exist, rather than with the other children in
    // QObject's destructor, which runs after they are gone.
    delete manager_;
}

void NetworkRequester::setCaCertificatesForTesting(const QList<QSslCertificate>& certificates)
{
    // Read by start() for each new request; requests already under way keep their configuration.
    testCaCertificates_ = certificates;
}

void NetworkRequester::prepare(QNetworkRequest& request, std::chrono::milliseconds transferTimeout)
{
    // Left to itself, Qt asks for gzip and inflates the answer on its own
    // thread before any size check sees it: a small body could grow into
    // gigabytes there.
    request.setRawHeader("Accept-Encoding", "identity");
    // Under this policy Qt waits at each redirect until redirectAllowed() is emitted, which
    // guard() does after checking the target. A request prepared here therefore needs guard() to
    // get past a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Limits the time without progress, so an answer that trickles in keeps renewing it. The
    // deadline timer in guard() bounds the whole exchange.
    request.setTransferTimeout(int(transferTimeout.count()));
}

// Works on a reply made from a request that prepare() set up. The timer and collector are children
// of the reply, and each connection has the reply or one of them as receiver or context, so
// nothing outlives the reply.
void NetworkRequester::guard(QNetworkReply* reply, const QUrl& url, const Limits& limits)
{
    auto* deadline = new QTimer(reply);
    // A coarse timer may fire early.
    deadline->setTimerType(Qt::PreciseTimer);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, deadline] {
        abortWith(reply, QStringLiteral("no whole answer within %1 ms").arg(deadline->interval()));
    });
    deadline->start(int(limits.deadline.count()));
    // The reply outlives its end until deleteLater() is carried out; a timer still running could
    // abort it in between.
    QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);

    // reply->url() is already the redirect's target when redirected() comes,
    // so the chain's schemes are kept here.
    auto secure = std::make_shared<bool>(url.scheme() == QLatin1String("https"));
    const bool httpsOnly = limits.httpsRedirectsOnly;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, secure, httpsOnly](const QUrl& next) {
        const QString scheme = next.scheme();
        const bool https = scheme == QLatin1String("https");
        // Once the chain has reached https it may not go back: http to https to http is refused at
        // the second hop. With httpsOnly even a first hop from http to http is refused. Returning
        // without redirectAllowed() leaves the redirect unfollowed.
        if (!isWebScheme(scheme) || ((*secure || httpsOnly) && !https)) {
            abortWith(reply, QStringLiteral("refused a redirect to %1").arg(next.toString()));
            return;
        }
        *secure = *secure || https;
        Q_EMIT reply->redirectAllowed();
    });

    const qint64 limit = limits.maxBodyBytes;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit] {
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (!encoding.isEmpty() && encoding != "identity") {
            abortWith(reply, QStringLiteral("the body came %1-encoded, which was not asked for")
                                 .arg(QString::fromLatin1(encoding)));
            return;
        }
        bool announced = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
        // An announced length over the limit ends the transfer early. An answer without
        // Content-Length passes here and is counted by the collector as it arrives.
        if (announced && length > limit)
            abortWith(reply, QStringLiteral("the body is too large (over %1 bytes)").arg(limit));
    });

    // The body is taken from Qt as it comes, so that Qt holds no more than
    // its small read buffer and the size is counted on what is held.
    reply->setReadBufferSize(kReadBufferBytes);
    auto* collector = new BodyCollector(reply);
    QObject::connect(reply, &QIODevice::readyRead, collector,
                     [reply, collector, limit] { collector->collect(reply, limit); });
}

// Fetches what came since the last readyRead and moves the whole body out, so a second call does
// not return it again. A reply that never went through guard() has no collector and is read
// directly.
QByteArray NetworkRequester::takeBody(QNetworkReply* reply)
{
    BodyCollector* collector = BodyCollector::of(reply);
    if (!collector)
        return reply->readAll();
    collector->collect(reply, collector->limit);
    return std::move(collector->body);
}

QString NetworkRequester::abortReason(const QNetworkReply* reply)
{
    // Empty when abortWith() was not used on this reply, for instance after a plain network error.
    return reply->property(kAbortReason).toString();
}

void NetworkRequester::get(const std::string& url, std::function<void(const std::string&, NetworkError)> callback)
{
    get(QString::fromUtf8(url.c_str()), [callback = std::move(callback)](QByteArray& bytes, NetworkError error) {
        if (!callback)
            return;
        // The round trip through QString replaces invalid UTF-8, so the callback gets valid UTF-8
        // rather than the raw bytes. The QByteArray overloads pass the bytes on unchanged.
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
    // The pointer to the body is used only during this call and tells start() that this is a POST.
    start(url, &body, std::move(callback), Options());
}

void NetworkRequester::supersede(const QString& key)
{
    // Taken out of running_ at once, so the caller can enter the new reply under the same key.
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
    // A POST has an empty key, which keeps it out of running_ and newest_.
    const QString key = supersedes ? url : QString();
    // Tells apart requests to one URL even when no reply exists to compare, as with a refused URL.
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
                // Two GETs to one refused URL, say generations 7 and 8, both queue a timer. The
                // first finds 8 in newest_ and ends silently, as a superseded reply would; the
                // second answers.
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
    prepare(request, transferTimeout_);
    if (!testCaCertificates_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the certificate list for this request alone; the process-wide default
        // configuration is only copied.
        tls.setCaCertificates(testCaCertificates_);
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = nullptr;
    if (postBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = manager_->post(request, *postBody);
    } else {
        reply = manager_->get(request);
    }
    // From here on finished() can match the reply to its callback; a reply without an entry is
    // merely logged and deleted.
    pending_.insert(reply, Pending{key, generation, std::move(callback), options});
    if (!key.isEmpty())
        running_.insert(key, reply);

    // A negative option means the requester's own limit; 0 is a real limit that allows no body.
    const qint64 limit = options.maxBodyBytes >= 0 ? options.maxBodyBytes : maxBodyBytes_;
    guard(reply, target, Limits{limit, deadline_, options.httpsRedirectsOnly});
}

void NetworkRequester::abortWith(QNetworkReply* reply, const QString& reason)
{
    // The first reason stays if several limits break. It must be stored before abort(), which
    // emits finished within the call, so that finished() can already read it.
    if (reply->property(kAbortReason).isNull())
        reply->setProperty(kAbortReason, reason);
    reply->abort();
}

void NetworkRequester::finished(QNetworkReply* reply)
{
    // Deferred, because this slot runs inside a signal of the reply, often from within its own
    // abort().
    reply->deleteLater();
    const auto it = pending_.find(reply);
    if (it == pending_.end()) {
        qCDebug(vezShell) << "URL callback not found in NetworkRequester:" << reply->url().toString();
        return;
    }
    // Moved out and erased before the callback runs: a callback may start further requests, which
    // change pending_ and would invalidate the iterator.
    Pending request = std::move(it.value());
    pending_.erase(it);
    if (!request.key.isEmpty()) {
        // Both entries are removed only if they still belong to this request; a newer GET to the
        // same URL may have put its own there.
        if (running_.value(request.key) == reply)
            running_.remove(request.key);
        if (newest_.value(request.key) == request.generation)
            newest_.remove(request.key);
    }

    const qint64 limit = request.options.maxBodyBytes >= 0 ? request.options.maxBodyBytes : maxBodyBytes_;
    // Stays 0 when no HTTP answer came, as after a failed connection.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Our own reason comes first, since Qt would report an aborted reply merely as cancelled.
    QString failure = reply->property(kAbortReason).toString();
    QByteArray body;
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
        failure = reply->errorString();
    // A 204 passes by default but fails with onlyStatus200.
    if (failure.isEmpty() && (request.options.onlyStatus200 ? status != 200 : (status < 200 || status > 299)))
        failure = QStringLiteral("HTTP status %1").arg(status);
    if (failure.isEmpty()) {
        body = takeBody(reply);
        if (body.size() > limit) {
            failure = QStringLiteral("the body is too large (over %1 bytes)").arg(limit);
            body.clear();
        }
    }
    if (!failure.isEmpty())
        qCDebug(vezShell) << "NetworkRequester encountered error:" << failure;
    if (!request.callback)
        return;
    // Restored after: a callback may run an event loop that finishes other
    // replies.
    const bool outer = std::exchange(answeredByServer_, status != 0);
    // The body is still empty when the failure was found before takeBody(), so an error page's
    // text does not reach the callback.
    request.callback(body, failure.isEmpty() ? NoError : Failed);
    answeredByServer_ = outer;
}
