#include "shell/StartupChain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the chain over scripted collaborators and writes down each call.
struct Script {
    std::optional<QString> serverError;
    std::vector<bool> resets;  // what each hub reset finds, in turn
    std::vector<bool> answers; // "Try Again" or not, per dongle box
    std::string log;

    StartupSteps steps()
    {
        StartupSteps s;
        s.startServer = [this] {
            log += "server ";
            return serverError;
        };
        s.showStartupError = [this](const QString& reason) { log += "error(" + reason.toStdString() + ") "; };
        s.resetHub = [this] {
            log += "reset ";
            if (resets.empty())
                return false;
            const bool found = resets.front();
            resets.erase(resets.begin());
            return found;
        };
        // The dialog as the user answers it: "Try Again" retries, anything
        // else gives up.
        s.dongleDialog = [this](const std::function<bool()>& retry) {
            for (;;) {
                log += "box ";
                if (answers.empty()) {
                    ADD_FAILURE() << "a box nobody answers: the chain would not end";
                    return false;
                }
                const bool again = answers.front();
                answers.erase(answers.begin());
                if (!again)
                    return false;
                if (retry())
                    return true;
            }
        };
        s.showLaunchWindow = [this] { log += "launch "; };
        s.afterStartup = [this] { log += "prompt "; };
        s.exit = [this](int code) { log += "exit(" + std::to_string(code) + ") "; };
        return s;
    }
};

TEST(StartupChain, StopsAtTheFirstFailure)
{
    struct Case {
        const char* name;
        std::optional<QString> serverError;
        std::vector<bool> resets;
        std::vector<bool> answers;
        bool result;
        std::string log;
    };
    const Case cases[] = {
        {"all well", std::nullopt, {true}, {}, true, "server reset launch prompt "},
        // The port is taken: one box, exit 1, no dongle box after it.
        {"server fails", QStringLiteral("Unable to listen on port 10138"), {true}, {}, false,
         "server error(Unable to listen on port 10138) exit(1) "},
        {"no dongle, quit", std::nullopt, {false}, {false}, false, "server reset box exit(1) "},
        {"no dongle, then plugged in", std::nullopt, {false, false, true}, {true, true}, true,
         "server reset box reset box reset launch prompt "},
        // A box that comes back without "Try Again" (closed, or its loop
        // returned because the program is already ending) is Quit.
        {"no dongle, retried, then closed", std::nullopt, {false, false}, {true, false}, false,
         "server reset box reset box exit(1) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script{c.serverError, c.resets, c.answers, {}};
        EXPECT_EQ(runStartup(script.steps()), c.result);
        EXPECT_EQ(script.log, c.log);
    }
}

TEST(StartupChain, EnsureDongleAloneResetsUntilFoundOrQuit)
{
    Script found{std::nullopt, {true}, {}, {}};
    EXPECT_TRUE(ensureDongle(found.steps()));
    EXPECT_EQ(found.log, "reset ");

    Script quit{std::nullopt, {false, false}, {true, false}, {}};
    EXPECT_FALSE(ensureDongle(quit.steps()));
    EXPECT_EQ(quit.log, "reset box reset box exit(1) ");
}

} // namespace
