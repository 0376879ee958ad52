#include "shell/ShellWindowsQmlTypes.h"

#include "shell/GuideContent.h"

#include <QtQml>

void registerShellWindowsQmlTypes()
{
    // The windows' own QML types are registered here as each window lands.
    qmlRegisterType<GuideContent>("com.virovov.qml", 1, 0, "GuideContentType");
}
