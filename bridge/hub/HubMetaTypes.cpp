/*
 * Makes the argument types of the hub's signals known to Qt under the names the signals use.
 * QHub's constructor calls it before connecting its listeners, so the names are in place before
 * any event can be queued.
 */
#include "bridge/hub/HubMetaTypes.h"

void registerHubMetaTypes()
{
    qRegisterMetaType<std::uint64_t>("uint64_t");
    qRegisterMetaType<std::uint8_t>("uint8_t");
    qRegisterMetaType<std::int8_t>("int8_t");
    qRegisterMetaType<vav::Vav*>("vav::Vav*");
    qRegisterMetaType<vav::Pose>("vav::Pose");
    qRegisterMetaType<vav::Arm>("vav::Arm");
    qRegisterMetaType<vav::XDirection>("vav::XDirection");
    qRegisterMetaType<vav::WarmupState>("vav::WarmupState");
    qRegisterMetaType<vav::WarmupResult>("vav::WarmupResult");
    qRegisterMetaType<vav::Quaternion<float>>("vav::Quaternion<float>");
    qRegisterMetaType<vav::FirmwareVersion>("vav::FirmwareVersion");
    qRegisterMetaType<vav::Vector3<float>>("vav::Vector3<float>");
    // The name drops the std:: of the element type because a lookup by name compares text: it has
    // to match the spelling in a signal, even where both spellings mean the same C++ type.
    qRegisterMetaType<std::vector<std::int8_t>>("std::vector<int8_t>");
    qRegisterMetaType<vav_direct::MotionEvent>("vav_direct::MotionEvent");
    qRegisterMetaType<vav_direct::SyncResult>("vav_direct::SyncResult");
    qRegisterMetaType<std::vector<int>>("std::vector<int>");
    qRegisterMetaType<std::vector<float>>("std::vector<float>");
    // What QVav's own signals spell, for receivers that queue them.
    qRegisterMetaType<QList<int>>("QList<int>");
    // QHub copies the hub's std::vector into a QList before it emits on a QVav, so both containers
    // need an entry.
    qRegisterMetaType<QList<float>>("QList<float>");
    qRegisterMetaType<QList<std::int8_t>>("QList<int8_t>");
}
