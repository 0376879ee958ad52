// A second program over the test's settings store.
//   read    prints the paired armbands (pairing order) and two preferences
//   check   opens the store as the program does at start and prints its
//           problem ("none", "unreadable", "read-only") and message
//   write   pairs armband 7 (2.0.0.1) named "From child", sets
//           mouseSensitivity 0.9 and the pointer colour #102030

#include "services/PairedOrvs.h"
#include "services/Preferences.h"
#include "services/SettingsStore.h"
#include "tests/services/StoreTestSupport.h"

#include "bridge/hub/VavValueText.h"

#include <QCoreApplication>

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    storetest::setNames();
    PairedOrvs& store = PairedOrvs::instance();
    Preferences& preferences = Preferences::instance();
    if (argc == 2 && std::strcmp(argv[1], "read") == 0) {
        for (const std::uint64_t mac : store.macAddresses()) {
            vav::FirmwareVersion version;
            store.firmwareVersion(mac, version);
            std::cout << mac << " " << formatFirmwareVersion(version).toStdString() << " "
                      << store.name(mac).toStdString() << "\n";
        }
        std::cout << "sensitivity " << preferences.mouseSensitivity() << "\n";
        std::cout << "color " << preferences.presentationPointerColor().name().toStdString() << "\n";
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "write") == 0) {
        store.addArmband(7, {2, 0, 0, 1});
        store.setName(7, QStringLiteral("From child"));
        preferences.setMouseSensitivity(0.9f);
        preferences.setPresentationPointerColor(QColor(0x10, 0x20, 0x30));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "check") == 0) {
        SettingsStore settings;
        const char* problems[] = {"none", "unreadable", "read-only"};
        std::cout << problems[int(settings.problem())] << "\n" << settings.message().toStdString() << "\n";
        return 0;
    }
    std::cerr << "usage: shell_settings_child read|write|check\n";
    return 2;
}
