#pragma once

// Replaces Xlib's default error handler, which ends the process, with one that
// logs and carries on. X errors are routine here: a window can vanish between
// two property reads. Idempotent; process-wide, as Xlib's handler is.
void installNonFatalX11ErrorHandler();
