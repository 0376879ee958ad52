#include "services/QmlPoseConstants.h"

#include "services/QmlVavIdConstants.h"

#include <QtQml>

void registerShellQmlTypes()
{
    static const char* const names[] = {"Poses",       "VibrationTypes",  "Arm",         "XDirection",
                                        "WarmupState", "WarmupResult",    "UnlockTypes", "ClassifierTypes",
                                        "RawDataMode", "ImuMode",         "SyncResult"};
    // Creatable types, as QML code written for the module expects (an
    // object of one is an empty holder); QML reaches the enums through
    // any of the names.
    for (const char* name : names)
        qmlRegisterType<QmlPoseConstants>("com.virovov.qml", 1, 0, name);
    qmlRegisterType<QmlVavIdConstants>("com.virovov.qml", 1, 0, "RegistrationState");
}
