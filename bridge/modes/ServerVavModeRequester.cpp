#include "bridge/modes/ServerVavModeRequester.h"

#include "bridge/BridgeLog.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/modes/ISdkServerHooks.h"
#include "bridge/modes/VavModeInterpreter.h"

#include <exception>
#include <mutex>

// Between the server's thread and this object: the server may still be in a
// call of the handler while the destructor runs, so the handler reaches the
// object only through here, under the lock, until the destructor cuts it.
struct ServerVavModeRequester::Relay {
    std::mutex mutex;
    ServerVavModeRequester* target = nullptr;

    void report(std::uint64_t mac)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (target)
            Q_EMIT target->shouldStreamChanged(mac); // queued: the target lives on the GUI thread
    }
};

ServerVavModeRequester::ServerVavModeRequester(ISdkServerHooks& server, VavModeInterpreter& interpreter,
                                               ActiveOrvs* orvs, QObject* parent)
    : QObject(parent)
    , server_(server)
    , interpreter_(interpreter)
    , orvs_(orvs ? *orvs : ActiveOrvs::instance())
    , relay_(std::make_shared<Relay>())
{
    connect(this, &ServerVavModeRequester::shouldStreamChanged, this,
            &ServerVavModeRequester::onShouldStreamChanged);
    relay_->target = this;
    std::shared_ptr<Relay> relay = relay_;
    server_.setEmgWishHandler([relay](std::uint64_t mac) { relay->report(mac); });
    interpreter_.addRequester(this);
}

ServerVavModeRequester::~ServerVavModeRequester()
{
    interpreter_.removeRequester(this);
    try {
        server_.setEmgWishHandler(nullptr);
    } catch (const std::exception& error) {
        qCWarning(vezBridge) << "Cannot withdraw the EMG wish handler:" << error.what();
    }
    std::lock_guard<std::mutex> lock(relay_->mutex);
    relay_->target = nullptr;
}

bool ServerVavModeRequester::emgRequested(QVav* vav) const
{
    return vav && server_.isEmgRequested(*vav);
}

int ServerVavModeRequester::priority(QVav*) const
{
    return 1;
}

unsigned ServerVavModeRequester::emgMode(QVav* vav) const
{
    return emgRequested(vav) ? 2 : 0;
}

std::uint16_t ServerVavModeRequester::emgModeParameter(QVav* vav) const
{
    return emgRequested(vav) ? 200 : 0;
}

void ServerVavModeRequester::onShouldStreamChanged(quint64 macAddress)
{
    interpreter_.applyModes(orvs_.vavForMacAddress(macAddress));
}
