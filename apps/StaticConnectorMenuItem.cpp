/*
 * Holds fixed texts and asks the supplied functions for everything that can change, so an unset
 * function gives an empty message or an inactive row.
 */
#include "apps/StaticConnectorMenuItem.h"

StaticConnectorMenuItem::StaticConnectorMenuItem(QString name, QString imageSource, QString sectionTitle)
    : name_(std::move(name))
    , imageSource_(std::move(imageSource))
    , sectionTitle_(std::move(sectionTitle))
{
}

QString StaticConnectorMenuItem::disabledMessage() const
{
    return disabledMessage_ ? disabledMessage_() : QString();
}

bool StaticConnectorMenuItem::isActive() const
{
    return activeTest_ ? activeTest_() : false;
}

bool StaticConnectorMenuItem::activate()
{
    // True means that the action was run; whether the row became active is not checked.
    if (isActive() || !activateAction_)
        return false;
    activateAction_();
    return true;
}
