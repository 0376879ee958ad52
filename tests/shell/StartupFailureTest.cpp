// The application object's construction failing part way (the SDK server
// cannot be made, the client handler is refused): the failure reaches the
// start-up error report and exit code 1, never std::terminate, and the box
// can have an application of its own once the half-built one is gone.
#include "shell/StartupChain.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

std::string trail;

// A member that writes down its end, and may refuse to be made as the SDK
// server's does.
struct Member {
    Member(const char* name, bool fail) : name(name)
    {
        if (fail)
            throw std::runtime_error(std::string("cannot make ") + name);
    }
    ~Member() { trail += std::string(name) + " gone "; }
    const char* name;
};

enum class Failing { Nothing, SecondMember, Body };

// The application object's shape: the QApplication base, members in order,
// then the body.
class StandInApp : public QApplication {
public:
    StandInApp(int& argc, char** argv, Failing failing)
        : QApplication(argc, argv)
        , first_("first", false)
        , second_("second", failing == Failing::SecondMember)
    {
        if (failing == Failing::Body)
            throw std::invalid_argument("the client handler was refused");
    }

private:
    Member first_;
    Member second_;
};

TEST(StartupFailure, AConstructorThatThrowsEndsInTheErrorReportAndExitOne)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    struct Case {
        const char* name;
        Failing failing;
        int exitCode;
        QString reported;
        std::string trail;
    };
    const Case cases[] = {
        {"built", Failing::Nothing, 0, {}, "ran second gone first gone "},
        {"a member throws", Failing::SecondMember, 1, "cannot make second", "first gone reported "},
        {"the body throws", Failing::Body, 1, "the client handler was refused", "second gone first gone reported "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trail.clear();
        int argc = 1;
        char name[] = "vez-urezora";
        char* argv[] = {name, nullptr};
        QString reported;
        const int exitCode = buildAndRun(
            [&]() -> std::unique_ptr<QCoreApplication> { return std::make_unique<StandInApp>(argc, argv, c.failing); },
            [&](QCoreApplication&) {
                trail += "ran ";
                return 0;
            },
            [&](const QString& reason) {
                reported = reason;
                trail += "reported ";
                // The half-built application is gone: the box can have one.
                EXPECT_EQ(QCoreApplication::instance(), nullptr);
                QApplication again(argc, argv);
                EXPECT_EQ(QCoreApplication::instance(), &again);
                return 1;
            });
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(trail, c.trail);
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
}

} // namespace
