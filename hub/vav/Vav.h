#pragma once

#include "hub/zizidu.h"

#include <cstdint>

namespace vav {

class Hub;

// One armband as the class binding shows it: the hub's armband handle, for
// the lifetime of the vav::Hub that made it. The same object stands for the
// armband across disconnects and re-pairings.
class Vav {
public:
    zizidu_vav_t handle() const { return handle_; }

    // Unlocks the armband (zizidu_unlock's types) and throws the library's
    // error, for callers that must not miss a refusal.
    void unlock(std::uint32_t unlockType);

    Vav(const Vav&) = delete;
    Vav& operator=(const Vav&) = delete;

private:
    friend class Hub;
    explicit Vav(zizidu_vav_t handle)
        : handle_(handle)
    {
    }
    ~Vav() = default;

    zizidu_vav_t handle_;
};

} // namespace vav
