#include "services/NetworkCommunicator.h"

#include "services/ServicesBase.h"

#include <QStringList>

namespace {

// Under the reserved ".invalid" domain, so that nothing leaves the machine
// unless VAV_CONNECT_SERVICES_URL names a real base.
const char kMakerDomain[] = "vez-urezora.invalid";

} // namespace

NetworkCommunicator::NetworkCommunicator(INetworkRequest* requester, bool staging, QObject* parent)
    : QObject(parent)
    , requester_(requester)
    , staging_(staging)
{
}

QString NetworkCommunicator::hostPrefix() const
{
    return QString();
}

QString NetworkCommunicator::baseUrl() const
{
    QStringList labels;
    const QString prefix = hostPrefix();
    if (!prefix.isEmpty())
        labels << prefix;
    if (staging_)
        labels << QStringLiteral("staging");
    labels << QLatin1String(kMakerDomain);
    const QString base = servicesBaseUrl(labels.join(QLatin1Char('.')).toStdString());
    return base.isEmpty() ? base : base + QLatin1Char('/');
}
