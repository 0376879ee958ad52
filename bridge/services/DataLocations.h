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
