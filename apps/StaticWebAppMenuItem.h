#pragma once

#include "apps/IAppMenuItem.h"

// A row that opens a web page in the desktop's browser each time it is chosen;
// it never shows as active.
class StaticWebAppMenuItem : public IAppMenuItem {
public:
    StaticWebAppMenuItem(QString name, QString imageSource, QString sectionTitle, QString address);

    QString address() const { return address_; }

    QString name() const override { return name_; }
    QString imageSource() const override { return imageSource_; }
    QString sectionTitle() const override { return sectionTitle_; }
    QString disabledMessage() const override { return QString(); }
    bool canActivate() const override { return true; }
    bool canDeactivate() const override { return true; }
    bool isActive() const override { return false; }
    // Hands the address to QDesktopServices::openUrl; true whether or not a
    // browser took it, as the row did what it could.
    bool activate() override;
    bool deactivate() override { return false; }

private:
    QString name_;
    QString imageSource_;
    QString sectionTitle_;
    QString address_;
};
