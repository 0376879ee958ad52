#pragma once

#include "services/QmlViewTypeWidget.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>

class ActiveOrvs;
class FirmwareUpdater;
class IVavArmbandsWindowHost;
class QHub;
class QVav;
class Trainer;
class UsbDetector;
class VavArmbandsWindowWrapper;
class VavListModel;
class VersionMonitor;

// The armband manager ("Vav Armband Manager"): the paired armbands in a list,
// and for the selected one its settings (name, link, vibration, sleep,
// overlay), its firmware update through the bootloader drive, and its
// classifier and custom calibration. Built once by the application and kept;
// hiding and showing keep the QML scene. It cannot be closed while a firmware
// update runs.
//
// Main thread only.
class VavArmbandsWindow : public QmlViewTypeWidget {
    Q_OBJECT

public:
    // None is owned; all outlive the window. `versionMonitor` feeds the
    // firmware updater (the newest cached image).
    VavArmbandsWindow(IVavArmbandsWindowHost& app, QHub& hub, UsbDetector& usbDetector,
                      VersionMonitor* versionMonitor, Trainer& trainer, ActiveOrvs& orvs);
    // Over the process-wide register of active armbands.
    VavArmbandsWindow(IVavArmbandsWindowHost& app, QHub& hub, UsbDetector& usbDetector,
                      VersionMonitor* versionMonitor, Trainer& trainer);
    ~VavArmbandsWindow() override;

    VavArmbandsWindowWrapper& wrapper() const { return *wrapper_; }
    FirmwareUpdater& firmwareUpdater() const { return *firmwareUpdater_; }
    VavListModel& listModel() const { return *listModel_; }
    IVavArmbandsWindowHost& app() const { return app_; }
    ActiveOrvs& activeOrvs() const { return orvs_; }

    // The list is read afresh, then the window comes to the front.
    void showWindow();
    // Shows the window with the armband selected (when it is paired) and its
    // calibration tab, or its firmware tab, in front.
    void jumpToCalibrationTab(std::uint64_t macAddress);
    void jumpToFirmwareUpdate(std::uint64_t macAddress);

    // While firmware is being copied or awaited.
    bool refuseClose() override;

Q_SIGNALS:
    void classifierTypeChanged(QVav& vav, uint classifierType);
    void createCustomClassifier(QVav& vav);

private:
    void selectArmband(std::uint64_t macAddress);

    VavArmbandsWindowWrapper* wrapper_;
    std::unique_ptr<FirmwareUpdater> firmwareUpdater_;
    IVavArmbandsWindowHost& app_;
    std::unique_ptr<VavListModel> listModel_;
    ActiveOrvs& orvs_;
};
