#pragma once

// Registers the QML types of module "com.virovov.qml" 1.0 that the shell's
// windows own; call once before the first QML document loads, beside
// registerShellQmlTypes() and registerAppsQmlTypes().
void registerShellWindowsQmlTypes();
