#pragma once

// Makes the quick-launch menu's and the gesture overlay's QML and images
// reachable under "qrc:/" (and the shell's shared style beside them). The
// resources live in a static library, so nothing pulls them in unless this
// runs; safe to call more than once.
void initMenuOverlayResources();
