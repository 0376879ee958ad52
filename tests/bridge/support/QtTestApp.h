#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace bridgetest {

// The process's QCoreApplication, made on first use; tests that need an
// event loop or queued delivery call it first.
QCoreApplication& qtTestApp();

// Runs the event loop until `predicate` holds or `timeout` passed; returns the
// predicate's last value. Only a failing test waits the whole time.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace bridgetest
