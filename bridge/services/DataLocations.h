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

// Makes the folder `path` with every missing folder above it. Each level it
// makes is the user's alone (0700, whatever the umask): the data location
// holds the connectors, which another user must not be able to swap. A
// level that exists already is left as it is. False, with the system's
// reason in `reason`, when a level cannot be made.
bool makeUserFolder(const QString& path, QString* reason = nullptr);
