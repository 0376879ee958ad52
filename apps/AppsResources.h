#pragma once

// Makes the apps' QML documents, images and internal scripts reachable under
// "qrc:/" (and the shell's, which they use). The resources live in a static
// library, so nothing pulls them in unless this runs; safe to call more than
// once.
void initAppsResources();
