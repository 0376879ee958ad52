/*
 * Passes the QML's calls straight to the GuideWindow, which holds the pairing state; this class
 * adds only a pointer to it.
 */
#include "shell/GuideWindowWrapper.h"

#include "shell/GuideWindow.h"

GuideWindowWrapper::GuideWindowWrapper(GuideWindow* window)
    : QmlViewTypeWrapper(window)
    , window_(window)
{
}

bool GuideWindowWrapper::completedVavSetup() const
{
    return window_->state() == 4;
}

bool GuideWindowWrapper::windowFocused() const
{
    return window_->windowFocused();
}

bool GuideWindowWrapper::armbandConnected() const
{
    return window_->armbandConnected();
}

bool GuideWindowWrapper::registrationServiceSet() const
{
    return window_->registrationServiceSet();
}

bool GuideWindowWrapper::askForAccessibilityPerms()
{
    // Nothing is asked, but the event is still recorded.
    window_->record("AccessibilityDialogNotRequired");
    return true;
}

void GuideWindowWrapper::setVavMacAddress(QString macAddress)
{
    // May also start a registration check; attaching waits until a name is known too, whichever is
    // entered first.
    window_->setMacAddressText(macAddress);
}

void GuideWindowWrapper::setEnteredVavName(QString name)
{
    window_->setEnteredName(name);
}

uint GuideWindowWrapper::registrationState()
{
    return window_->registrationState();
}

bool GuideWindowWrapper::registrationServiceAnswered()
{
    return window_->registrationServiceAnswered();
}

void GuideWindowWrapper::closeGuide()
{
    // Skips the question refuseClose() asks; the window's deletion is deferred, so the calling QML
    // handler can return first.
    window_->closeGuide();
}

void GuideWindowWrapper::checkVavIsRegistered()
{
    window_->checkIsRegistered();
}

void GuideWindowWrapper::registerVav(QString email, bool subscribedToMarketing)
{
    // The request carries the name last given to setEnteredVavName().
    window_->registerVav(email, subscribedToMarketing);
}

void GuideWindowWrapper::registrationSkipped()
{
    window_->registrationSkipped();
}
