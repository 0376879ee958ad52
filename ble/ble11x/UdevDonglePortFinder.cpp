/*
 * Finds the dongle's device node by listing udev's tty devices and comparing the ids of the USB
 * device above each one. findDonglePort() lets matchingTtys() gather the matches and then picks
 * one. A search builds its own udev context and releases it at the end, so nothing is kept between
 * calls. An empty string means no match as well as a failed search.
 */
#include "ble/ble11x/UdevDonglePortFinder.h"

#include <libudev.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace libble {
namespace ble11x {

namespace {

// One overload per libudev type, so that UdevPtr drops the reference on every early return and
// continue.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// sysfs writes USB ids as four lower-case hex digits, and the comparison is textual: 0x2a must
// become "002a".
std::string hex4(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// libudev returns null for an attribute the device lacks; that counts as a mismatch.
bool sysattrEquals(udev_device* device, const char* name, const std::string& wanted)
{
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr && wanted == value;
}

std::vector<std::string> matchingTtys(std::uint16_t vendorId, std::uint16_t productId)
{
    std::vector<std::string> found;
    UdevPtr<udev> context(udev_new());
    if (!context)
        return found;
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0)
        return found;

    const std::string vendor = hex4(vendorId);
    const std::string product = hex4(productId);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        const char* syspath = udev_list_entry_get_name(entry);
        if (syspath == nullptr)
            continue;
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), syspath));
        if (!tty)
            continue;
        // The parent is owned by its child: not unreferenced here.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
        // A tty without a USB device above it, such as a virtual console, is skipped here.
        if (usb == nullptr || !sysattrEquals(usb, "idVendor", vendor) || !sysattrEquals(usb, "idProduct", product))
            continue;
        // The string belongs to the device object, so it is copied into the list before `tty` is
        // released at the end of this pass.
        const char* node = udev_device_get_devnode(tty.get());
        if (node != nullptr)
            found.emplace_back(node);
    }
    return found;
}

} // namespace

std::string UdevDonglePortFinder::findDonglePort(std::uint16_t vendorId, std::uint16_t productId)
{
    try {
        std::vector<std::string> found = matchingTtys(vendorId, productId);
        if (found.empty())
            return std::string();
        // Paths compare as text, not by number: "/dev/ttyACM10" comes before "/dev/ttyACM2".
        return *std::min_element(found.begin(), found.end());
    } catch (...) {
        // A search never fails: no device found.
        return std::string();
    }
}

} // namespace ble11x
} // namespace libble
