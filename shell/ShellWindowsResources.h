#pragma once

// Makes the shell windows' QML documents reachable under "qrc:/", with the
// apps' and the overlay's images they show. The resources live in static
// libraries, so nothing pulls them in unless this runs; safe to call more
// than once. Every window of this library calls it before it loads.
void initShellWindowsResources();
