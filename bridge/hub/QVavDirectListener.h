/*
 * Pairs each override of the listener interface with one signal, so that a receiver connects to
 * the signal and need not implement the interface. Where an override takes a pointer to values or
 * a string reference, its signal takes an owning type by value, which a queued connection can
 * store until the receiver's thread gets to it. The class declares no data members, so callbacks
 * share nothing through it.
 */
#pragma once

#include "bridge/hub/HubMetaTypes.h"
#include "hub/vav_direct/DirectListener.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// The extension callbacks of the hub as signals, for queued delivery to the
// main thread; the counterpart of QVavListener.
class QVavDirectListener : public QObject, public vav_direct::DirectListener {
    Q_OBJECT

public:
    explicit QVavDirectListener(QObject* parent = nullptr);

    void onFeatureVectorData(vav::Vav* vav, std::uint64_t timestamp, const std::uint16_t* values,
                             std::uint8_t motionArtifact) override;
    void onMpfData(vav::Vav* vav, std::uint64_t timestamp, const float* values) override;
    void onMotionEvent(vav::Vav* vav, std::uint64_t timestamp, vav_direct::MotionEvent motionEvent) override;
    void onSyncFailed(vav::Vav* vav, std::uint64_t timestamp, vav_direct::SyncResult syncResult) override;
    void onFirmwareVersionMismatch(vav::Vav* vav, std::uint64_t timestamp, vav::FirmwareVersion have,
                                   vav::FirmwareVersion need) override;
    void onHostConnected(std::uint64_t timestamp) override;
    void onHostDisconnected(std::uint64_t timestamp) override;
    void onLogMessage(vav::Vav* vav, std::uint64_t timestamp, const std::string& message) override;

Q_SIGNALS:
    // `fv` has eight elements, widened from 16 bits to int, so each lies between 0 and 65535.
    void featureVectorReceived(vav::Vav* vav, uint64_t timestamp, std::vector<int> fv, uint8_t motionArtifact);
    // Eight floats, unscaled and in the order of the callback's array.
    void mpfReceived(vav::Vav* vav, uint64_t timestamp, std::vector<float> mpf);
    void motionEventReceived(vav::Vav* vav, uint64_t timestamp, vav_direct::MotionEvent motionEvent);
    void syncFailed(vav::Vav* vav, uint64_t timestamp, vav_direct::SyncResult syncResult);
    // The callback's `have` arrives as `firmwareVersion`, its `need` as `requiredFirmwareVersion`.
    void firmwareVersionMismatchDetected(vav::Vav* vav, uint64_t timestamp, vav::FirmwareVersion firmwareVersion,
                                         vav::FirmwareVersion requiredFirmwareVersion);
    void hostConnected(uint64_t timestamp);
    void hostDisconnected(uint64_t timestamp);
    void logMessageReceived(vav::Vav* vav, uint64_t timestamp, QString logMessage);
};
