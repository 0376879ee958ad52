#pragma once

namespace vav {

// One three-axis sample (accelerometer or gyroscope).
template <typename T>
struct Vector3 {
    T x = T(0);
    T y = T(0);
    T z = T(0);
};

} // namespace vav
