#pragma once

// Makes the tray's images and the application icon reachable under ":/assets/"
// (":/assets/appicon", ":/assets/systrayIcon..."). The resources live in a
// static library, so nothing pulls them in unless this runs; safe to call
// more than once. The tray icon and menu call it themselves.
void initTrayResources();
