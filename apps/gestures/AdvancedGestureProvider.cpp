/*
 * Funnels the signals of several gesture informers into one set, adding the gesture type and
 * armband address to each. addInformer makes four connections per informer and removeInformer cuts
 * them together; nothing is stored here, so adding an informer twice would emit everything twice.
 */
#include "apps/gestures/AdvancedGestureProvider.h"

#include "apps/gestures/AdvancedGestureInformer.h"
#include "bridge/hub/QVav.h"

namespace {

// Read when a signal fires, not when the informer is added, so a later change of armband shows in
// the tag.
uint64_t macOf(const AdvancedGestureInformer* informer)
{
    const QVav* armband = informer->vav();
    return armband ? armband->macAddress() : 0;
}

} // namespace

AdvancedGestureProvider::AdvancedGestureProvider(QObject* parent)
    : QObject(parent)
{
    // Queued connections look the type up by name, so it is registered with the same qualified
    // spelling the signals use.
    qRegisterMetaType<AdvancedGestureProvider::AdvancedGestureType>("AdvancedGestureProvider::AdvancedGestureType");
}

void AdvancedGestureProvider::addInformer(AdvancedGestureInformer* informer)
{
    if (!informer)
        return;
    // The provider is the context of every connection, so removeInformer
    // finds them all with one disconnect.
    connect(informer, &AdvancedGestureInformer::began, this,
            [this, informer] { Q_EMIT began(informer->type(), macOf(informer)); });
    connect(informer, &AdvancedGestureInformer::cancelled, this,
            [this, informer] { Q_EMIT cancelled(informer->type(), macOf(informer)); });
    connect(informer, &AdvancedGestureInformer::detected, this,
            [this, informer] { Q_EMIT detected(informer->type(), macOf(informer)); });
    connect(informer, &AdvancedGestureInformer::progressChanged, this, [this, informer](float progress) {
        Q_EMIT progressChanged(progress, informer->type(), macOf(informer));
    });
}

void AdvancedGestureProvider::removeInformer(AdvancedGestureInformer* informer)
{
    if (informer)
        disconnect(informer, nullptr, this, nullptr);
}
