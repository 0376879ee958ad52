#pragma once

#include <string>

// Reads which application owns the foreground window and that window's title
// (both UTF-8). Unknown parts come back empty; the probe never fails.
//
// A probe may also say when its answer can have changed, so that its owner
// waits for that instead of asking again and again: it hands out a
// descriptor that turns readable then. A probe that cannot do so keeps the
// defaults, and its owner polls.
class IForegroundProbe {
public:
    virtual ~IForegroundProbe() = default;
    virtual bool probe(std::string& appName, std::string& windowTitle) = 0;

    // Starts watching for changes (again calls change nothing); the
    // descriptor that turns readable when some arrive, or -1 when the probe
    // cannot watch, or no longer can (the owner then polls).
    virtual int watchChanges() { return -1; }
    // Takes in what came on the descriptor, and what earlier calls took in
    // along with their replies; true when probe() may now answer differently.
    // The owner calls it after every probe() too, until it is false.
    virtual bool takeChanges() { return false; }
    // Whether the changes watched cover every change of the answer; false
    // while the desktop gives nothing to watch, and the owner polls meanwhile.
    virtual bool changesCovered() const { return false; }
};
