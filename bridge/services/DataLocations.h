#pragma once

#include <QString>

// Where the program's data lies. Every result ends with "/".

// The application's directory + "/Resources/".
QString resourcesDirectory();
// Connectors shipped with the program: resourcesDirectory() + "scripts/".
QString builtInScriptsDirectory();
// Installed connector copies: the writable application data location +
// "/scripts/". Not created here.
QString userScriptsDirectory();
// Connectors the keyboard mapper exports: the writable application data
// location + "/keyboard_mapper/". Not created here.
QString keyboardMapperDirectory();
// Firmware images shipped with the program: resourcesDirectory() + "firmware/".
QString builtInFirmwareDirectory();
// Downloaded and seeded firmware images: the writable application data
// location + "/firmware/". Not created here.
QString firmwareCacheDirectory();
