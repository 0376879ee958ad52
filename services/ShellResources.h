#pragma once

// Makes the shell's QML documents reachable under "qrc:/". The resources live
// in a static library, so nothing pulls them in unless this runs; safe to call
// more than once.
void initShellResources();
