#pragma once

class IInputBackend;

// The process-wide injection backend used where no backend is passed: the one
// set here, else an XTestBackend made on first use. Main thread only.
IInputBackend& defaultInputBackend();
// Not owned; nullptr goes back to the XTest backend.
void setDefaultInputBackend(IInputBackend* backend);
