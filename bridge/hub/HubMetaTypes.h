#pragma once

#include "hub/vav/Enums.h"
#include "hub/vav/FirmwareVersion.h"
#include "hub/vav/Quaternion.h"
#include "hub/vav/Vector3.h"
#include "hub/vav_direct/DirectListener.h"

#include <QList>
#include <QMetaType>

#include <cstdint>
#include <vector>

namespace vav {
class Vav;
}

// The value types that hub events carry across threads in queued signals.
Q_DECLARE_METATYPE(vav::Vav*)
Q_DECLARE_METATYPE(vav::Pose)
Q_DECLARE_METATYPE(vav::Arm)
Q_DECLARE_METATYPE(vav::XDirection)
Q_DECLARE_METATYPE(vav::WarmupState)
Q_DECLARE_METATYPE(vav::WarmupResult)
Q_DECLARE_METATYPE(vav::Quaternion<float>)
Q_DECLARE_METATYPE(vav::FirmwareVersion)
Q_DECLARE_METATYPE(vav::Vector3<float>)
Q_DECLARE_METATYPE(vav_direct::MotionEvent)
Q_DECLARE_METATYPE(vav_direct::SyncResult)

// Registers every name that signals of the hub bridge spell, so that queued
// calls can copy their arguments. The fixed-width integer names are made
// aliases of the types they stand for on this platform (uint64_t is unsigned
// long on 64-bit Linux, not Qt's unsigned long long). Safe to call again.
void registerHubMetaTypes();
