#pragma once

namespace vav {

// An orientation in x, y, z, w order (w is the scalar part). The default is
// the identity rotation.
template <typename T>
struct Quaternion {
    T x = T(0);
    T y = T(0);
    T z = T(0);
    T w = T(1);
};

} // namespace vav
