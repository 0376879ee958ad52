#include "services/QmlPoseConstants.h"

#include <QtQml>

void registerShellQmlTypes()
{
    static const char* const names[] = {"Poses",       "VibrationTypes",  "Arm",         "XDirection",
                                        "WarmupState", "WarmupResult",    "UnlockTypes", "ClassifierTypes",
                                        "RawDataMode", "ImuMode",         "SyncResult"};
    const QString reason = QStringLiteral("holds enum values only");
    for (const char* name : names)
        qmlRegisterUncreatableType<QmlPoseConstants>("com.virovov.qml", 1, 0, name, reason);
}
