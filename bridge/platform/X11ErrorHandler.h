#pragma once

// Replaces Xlib's default error handler, which ends the process, with one that
// logs and carries on. X errors are routine here: a window can vanish between
// two property reads. Idempotent; process-wide, as Xlib's handler is.
// A broken connection is left to the connection's exit handler
// (XSetIOErrorExitHandler): Xlib's default one still exits.
void installNonFatalX11ErrorHandler();
