/*
 * Passes calls from the armband manager's QML on to its window, and turns the MAC addresses the
 * QML knows into the armband objects that the window's signals carry.
 */
#include "shell/VavArmbandsWindowWrapper.h"

#include "bridge/control/ActiveOrvs.h"
#include "shell/IVavArmbandsWindowHost.h"
#include "shell/VavArmbandsWindow.h"

VavArmbandsWindowWrapper::VavArmbandsWindowWrapper(VavArmbandsWindow* window)
    : QmlViewTypeWrapper(window)
    , window_(window)
{
}

void VavArmbandsWindowWrapper::showGuide()
{
    window_->hide();
    window_->app().showGettingStartedGuide();
}

void VavArmbandsWindowWrapper::recordClassifierTypeChangedEvent(quint64 address, uint classifierType)
{
    // The signal takes a reference, so an address without an active armband has to stop here.
    if (QVav* vav = window_->activeOrvs().vavForMacAddress(address))
        Q_EMIT window_->classifierTypeChanged(*vav, classifierType);
}

void VavArmbandsWindowWrapper::recordCreateCustomClassifierEvent(quint64 address)
{
    if (QVav* vav = window_->activeOrvs().vavForMacAddress(address))
        Q_EMIT window_->createCustomClassifier(*vav);
}
