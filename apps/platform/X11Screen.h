#pragma once

#include <QtGlobal>

struct _XDisplay;

// The number of the X screen `window` lives on; the default screen when the
// window cannot be read (gone, or not a window).
int x11ScreenOfWindow(_XDisplay* display, quintptr window);
