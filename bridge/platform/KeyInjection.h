#pragma once

class IInputBackend;

// Injects one key with modifiers. Action bit 1 presses: Shift, Control, Alt,
// Meta (each only when its mask bit is set, in that order), then the key.
// Action bit 2 releases: the key, then the modifiers in the same order.
// Mask bit 8 sends nothing. A key without a virtual-key code sends no key
// event, though its modifiers still go down and up; an index outside 0..100
// sends nothing at all.
void sendKeyPress(IInputBackend& backend, int key, int action, int modifiers);
// The same through the process-wide backend (defaultInputBackend).
void sendKeyPress(int key, int action, int modifiers);

// One button event: down for action bit 1, else up for bit 2. Button codes
// other than 1, 2 and 4, and actions with neither bit, send nothing.
void sendMouseButton(IInputBackend& backend, int button, int action);
