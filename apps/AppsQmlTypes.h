#pragma once

// Registers the QML types of module "com.virovov.qml" 1.0 that the built-in
// apps own. Called once by main (and by tests) before the first QML document
// loads: a static registration object in a static library could be dropped
// by the linker.
void registerAppsQmlTypes();
