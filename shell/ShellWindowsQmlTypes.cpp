#include "shell/ShellWindowsQmlTypes.h"

#include <QtQml>

void registerShellWindowsQmlTypes()
{
    // The windows' own QML types are registered here as each window lands.
}
