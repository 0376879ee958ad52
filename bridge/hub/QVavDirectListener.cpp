/*
 * Forwards each hub callback as a Qt signal carrying the same values, emitted on the calling
 * thread within the scope of a handoff guard. Arrays and strings are first copied into owning
 * containers, since a queued receiver runs after the callback has returned; the Vav pointer passes
 * through as it is.
 */
#include "bridge/hub/QVavDirectListener.h"

#include "bridge/hub/PumpHandoff.h"

QVavDirectListener::QVavDirectListener(QObject* parent)
    : QObject(parent)
{
    // Queued connections can only carry argument types known to Qt's meta-type system, so this
    // runs before anything can connect to the object.
    registerHubMetaTypes();
}

void QVavDirectListener::onFeatureVectorData(vav::Vav* vav, std::uint64_t timestamp, const std::uint16_t* values,
                                             std::uint8_t motionArtifact)
{
    // Zero-extended: 65535 stays 65535.
    const pumphandoff::Emitting handoff;
    // Copies elements 0 to 7, so `values` must point to at least eight.
    Q_EMIT featureVectorReceived(vav, timestamp, std::vector<int>(values, values + 8), motionArtifact);
}

void QVavDirectListener::onMpfData(vav::Vav* vav, std::uint64_t timestamp, const float* values)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT mpfReceived(vav, timestamp, std::vector<float>(values, values + 8));
}

void QVavDirectListener::onMotionEvent(vav::Vav* vav, std::uint64_t timestamp, vav_direct::MotionEvent motionEvent)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT motionEventReceived(vav, timestamp, motionEvent);
}

void QVavDirectListener::onSyncFailed(vav::Vav* vav, std::uint64_t timestamp, vav_direct::SyncResult syncResult)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT syncFailed(vav, timestamp, syncResult);
}

void QVavDirectListener::onFirmwareVersionMismatch(vav::Vav* vav, std::uint64_t timestamp, vav::FirmwareVersion have,
                                                   vav::FirmwareVersion need)
{
    const pumphandoff::Emitting handoff;
    // Both versions have the same type, so swapping them would still compile: `have` goes first,
    // `need` second.
    Q_EMIT firmwareVersionMismatchDetected(vav, timestamp, have, need);
}

void QVavDirectListener::onHostConnected(std::uint64_t timestamp)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT hostConnected(timestamp);
}

void QVavDirectListener::onHostDisconnected(std::uint64_t timestamp)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT hostDisconnected(timestamp);
}

void QVavDirectListener::onLogMessage(vav::Vav* vav, std::uint64_t timestamp, const std::string& message)
{
    const pumphandoff::Emitting handoff;
    // The bytes are decoded as UTF-8 into a string of the signal's own.
    Q_EMIT logMessageReceived(vav, timestamp, QString::fromStdString(message));
}
