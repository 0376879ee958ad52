#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// What one look at the update feed found.
struct UpdateCheckResult {
    bool ok = false;
    // When ok: the newest release the feed offers, as dotted numbers, and the
    // web page about it (http or https).
    QString version;
    QUrl page;
    // When not ok: why, for a debug line.
    QString error;
    // When not ok: no update service is set up (VAV_CONNECT_SERVICES_URL is
    // unset or malformed, so the feed's host is a placeholder), and nothing
    // was asked.
    bool noService = false;
};

// Looks up the newest release of the program. The Linux layer reads an
// appcast over HTTP; tests give a double.
class IUpdateChecker {
public:
    virtual ~IUpdateChecker() = default;
    // Calls `done` once, later, on the main thread; never after the checker
    // is destroyed. Checks may overlap.
    virtual void check(std::function<void(const UpdateCheckResult&)> done) = 0;
};
