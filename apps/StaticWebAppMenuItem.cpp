/*
 * Holds the texts and address of a row and opens the address on each activation, with no state
 * carried from one to the next.
 */
#include "apps/StaticWebAppMenuItem.h"

#include "apps/AppsLog.h"

#include <QDesktopServices>
#include <QUrl>

StaticWebAppMenuItem::StaticWebAppMenuItem(QString name, QString imageSource, QString sectionTitle, QString address)
    : name_(std::move(name))
    , imageSource_(std::move(imageSource))
    , sectionTitle_(std::move(sectionTitle))
    , address_(std::move(address))
{
}

bool StaticWebAppMenuItem::activate()
{
    // A refusal is only logged; the caller cannot tell it from success.
    if (!QDesktopServices::openUrl(QUrl(address_)))
        qCWarning(vezApps) << "no program opened" << address_;
    return true;
}
