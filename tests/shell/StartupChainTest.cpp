#include "shell/StartupChain.h"
#include "shell/MessageBoxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the chain over scripted collaborators and writes down each call; the
// dongle box is the real one's loop, with its answers scripted.
struct Script {
    std::optional<QString> serverError;
    // What each hub reset finds, in turn: a dongle, none, or a hub that
    // cannot be set up ("!" and the reason).
    std::vector<std::string> resets;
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
            HubReset result;
            if (resets.empty())
                return result;
            const std::string found = resets.front();
            resets.erase(resets.begin());
            result.found = found == "dongle";
            if (found.rfind('!', 0) == 0)
                result.failure = QString::fromStdString(found.substr(1));
            return result;
        };
        s.dongleDialog = [this](const std::function<bool()>& retry) {
            return runDongleMissingDialog(retry, [this] {
                log += "box ";
                if (answers.empty()) {
                    ADD_FAILURE() << "a box nobody answers: the chain would not end";
                    return false;
                }
                const bool again = answers.front();
                answers.erase(answers.begin());
                return again;
            });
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
        std::vector<std::string> resets;
        std::vector<bool> answers;
        bool result;
        std::string log;
    };
    const Case cases[] = {
        {"all well", std::nullopt, {"dongle"}, {}, true, "server reset launch prompt "},
        // The port is taken: one box, exit 1, no dongle box after it.
        {"server fails", QStringLiteral("Unable to listen on port 10138"), {"dongle"}, {}, false,
         "server error(Unable to listen on port 10138) exit(1) "},
        {"no dongle, quit", std::nullopt, {"none"}, {false}, false, "server reset box exit(1) "},
        {"no dongle, then plugged in", std::nullopt, {"none", "none", "dongle"}, {true, true}, true,
         "server reset box reset box reset launch prompt "},
        // A box that comes back without "Try Again" (closed, or its loop
        // returned because the program is already ending) is Quit.
        {"no dongle, retried, then closed", std::nullopt, {"none", "none"}, {true, false}, false,
         "server reset box reset box exit(1) "},
        // The hub's slots failed (the SDK server would hear no hub): the
        // error box, never the dongle box, and no launch window.
        {"hub cannot be set up", std::nullopt, {"!no listener"}, {}, false,
         "server reset error(no listener) exit(1) "},
        {"hub cannot be set up at a retry", std::nullopt, {"none", "!no listener"}, {true}, false,
         "server reset box reset error(no listener) exit(1) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script{c.serverError, c.resets, c.answers, {}};
        EXPECT_EQ(runStartup(script.steps()), c.result);
        EXPECT_EQ(script.log, c.log);
    }
}

// As a later reset runs it (Try Again after a firmware mismatch).
TEST(StartupChain, EnsureDongleAloneResetsUntilFoundOrQuit)
{
    Script found{std::nullopt, {"dongle"}, {}, {}};
    EXPECT_TRUE(ensureDongle(found.steps()));
    EXPECT_EQ(found.log, "reset ");

    Script quit{std::nullopt, {"none", "none"}, {true, false}, {}};
    EXPECT_FALSE(ensureDongle(quit.steps()));
    EXPECT_EQ(quit.log, "reset box reset box exit(1) ");

    Script failed{std::nullopt, {"!no listener"}, {}, {}};
    EXPECT_FALSE(ensureDongle(failed.steps()));
    EXPECT_EQ(failed.log, "reset error(no listener) exit(1) ");
}

} // namespace
