#pragma once

#include <QString>

// The installation's identity: settings key "applicationUuid". The first call
// on an installation stores a new UUID there; every later call, in this run
// or the next, returns the stored text. A stored empty text counts as absent,
// so no record ever leaves with a blank identity.
//
// Main thread, like every other settings access of the application.
QString loadApplicationUuid();

// A fresh random UUID as 36 characters, without braces.
QString newUuidString();
