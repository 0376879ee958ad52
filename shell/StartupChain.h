#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QCoreApplication;

// The work the program does once its event loop runs: start the SDK server,
// make sure a dongle is there, then open the launch window and whatever the
// command line asked for. The chain stops at the first step that fails, and a
// failed step has already asked the program to end with exit code 1: nothing
// after a failure may open a dialog, whose nested loop would return at once
// and could spin.
struct HubReset {
    bool found = false;
    std::optional<QString> failure;
};

struct StartupSteps {
    // Nothing when the server listens; else the reason it does not.
    std::function<std::optional<QString>()> startServer;
    // The start-up error box with the reason.
    std::function<void(const QString& reason)> showStartupError;
    // Rebuilds the hub: whether it found a dongle, or why the hub could not
    // be set up at all (no retry mends that: start-up ends with the error box).
    std::function<HubReset()> resetHub;
    // The dongle-missing dialog, given the hub reset to retry with: true once
    // a retry found a dongle, false when the user gave up. Anything but "Try
    // Again" (Escape, the window's close button, a nested loop that returned
    // at once because the program is ending) means giving up.
    std::function<bool(const std::function<bool()>& retry)> dongleDialog;
    std::function<void()> showLaunchWindow;
    // What the command line asked for, once start-up succeeded.
    std::function<void()> afterStartup;
    // Ends the event loop with the code.
    std::function<void(int code)> exit;
};

// Resets the hub until it finds a dongle or the user gives up (exit 1, false).
// A hub that cannot be set up shows the start-up error box and ends the
// program (exit 1, false), whether at the first reset or at a retry.
bool ensureDongle(const StartupSteps& steps);

// Runs the steps in order. False when a step failed (exit 1 was asked for).
bool runStartup(const StartupSteps& steps);

// Builds the application object with `build` and runs it with `run`, whose
// result is the exit code. A constructor that throws (a member the program
// cannot run without, such as the SDK server, could not be made) never
// reaches std::terminate: once the half-built object is gone, `reportFailure`
// gets the exception's text and its result is the exit code.
int buildAndRun(const std::function<std::unique_ptr<QCoreApplication>()>& build,
                const std::function<int(QCoreApplication&)>& run,
                const std::function<int(const QString& reason)>& reportFailure);
