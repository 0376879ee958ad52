/*
 * Checks isAppListWindow against a window that belongs in the list and against variants of it.
 * Each table row changes at most one property through a captureless lambda, so a failed row points
 * at a single condition.
 */
#include "bridge/platform/AppWindowRule.h"

#include <gtest/gtest.h>

namespace {

using Type = AppWindowProperties::Type;

// Has every property the rule asks for, so a row expecting false can owe that only to its own
// change.
AppWindowProperties listedWindow()
{
    AppWindowProperties w;
    w.type = Type::Normal;
    w.title = "notes";
    w.processId = 42;
    w.executableName = "editor";
    return w;
}

TEST(AppWindowRule, KeepsTaskBarWindowsOfKnownProcessesWithATitle)
{
    struct Case {
        const char* what;
        void (*change)(AppWindowProperties&);
        bool listed;
    };
    const Case cases[] = {
        {"normal", [](AppWindowProperties&) {}, true},
        {"dialog", [](AppWindowProperties& w) { w.type = Type::Dialog; }, true},
        {"untyped", [](AppWindowProperties& w) { w.type = Type::Untyped; }, true},
        {"utility, toolbar, dock ...", [](AppWindowProperties& w) { w.type = Type::Other; }, false},
        {"skip taskbar", [](AppWindowProperties& w) { w.skipTaskbar = true; }, false},
        {"owned by another window", [](AppWindowProperties& w) { w.transientFor = true; }, false},
        {"empty title", [](AppWindowProperties& w) { w.title.clear(); }, false},
        {"no process id", [](AppWindowProperties& w) { w.processId = 0; }, false},
        {"process unreadable", [](AppWindowProperties& w) { w.executableName.clear(); }, false},
    };
    // A fresh window per row keeps one row's change from leaking into the next.
    for (const Case& c : cases) {
        AppWindowProperties w = listedWindow();
        c.change(w);
        EXPECT_EQ(isAppListWindow(w), c.listed) << c.what;
    }
}

} // namespace
