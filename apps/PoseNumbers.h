#pragma once

#include "hub/vav/Enums.h"

#include <QtGlobal>

// Poses as the apps receive them from QVav: the hub's pose numbers.
namespace pose_numbers {

constexpr uint kRest = static_cast<uint>(vav::Pose::Rest);
constexpr uint kFist = static_cast<uint>(vav::Pose::Fist);
constexpr uint kWaveIn = static_cast<uint>(vav::Pose::WaveIn);
constexpr uint kWaveOut = static_cast<uint>(vav::Pose::WaveOut);
constexpr uint kFingersSpread = static_cast<uint>(vav::Pose::FingersSpread);
constexpr uint kDoubleTap = static_cast<uint>(vav::Pose::DoubleTap);

} // namespace pose_numbers
