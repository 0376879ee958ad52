#pragma once

struct _XDisplay;

// The apps' own private connection to $DISPLAY, opened on first use with the
// non-fatal error handler installed; null when there is no X server. Main
// thread only; closed at exit.
_XDisplay* appsX11Display();
