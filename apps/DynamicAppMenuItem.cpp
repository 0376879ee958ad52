/*
 * Keeps no on/off state of its own: isActive() asks the active test at each call, and both toggles
 * consult it first, so they return true only when an action has run.
 */
#include "apps/DynamicAppMenuItem.h"

DynamicAppMenuItem::DynamicAppMenuItem(QString name, QString imageSource, QString sectionTitle)
    : name_(std::move(name))
    , imageSource_(std::move(imageSource))
    , sectionTitle_(std::move(sectionTitle))
{
}

bool DynamicAppMenuItem::isActive() const
{
    return activeTest_ ? activeTest_() : false;
}

bool DynamicAppMenuItem::activate()
{
    if (isActive() || !activateAction_)
        return false;
    activateAction_();
    return true;
}

bool DynamicAppMenuItem::deactivate()
{
    if (!isActive() || !deactivateAction_)
        return false;
    deactivateAction_();
    return true;
}
