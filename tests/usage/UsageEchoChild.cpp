// Reports usage events as the application does, then waits for its posts to
// leave. Arguments: the installation uuid. The environment carries the
// switches under test and VAV_CONNECT_SERVICES_URL. Prints last
// "end: <posts> posts, <n> to staging": with the services URL set, staging
// posts reach the same server, so only the poster sees which host was chosen.

#include "usage/Reporter.h"
#include "usage/VezUrezoraUsageReporter.h"

#include <QCoreApplication>

#include <iostream>

namespace {

// Hands every post on to the real poster, counting the staging ones.
class CountingReporter : public ReporterInterface {
public:
    explicit CountingReporter(ReporterInterface& poster)
        : poster_(poster)
    {
    }
    void report(std::string body, bool staging) override
    {
        count(staging);
        poster_.report(std::move(body), staging);
    }
    void reportBlocking(std::string body, bool staging) override
    {
        count(staging);
        poster_.reportBlocking(std::move(body), staging);
    }

    int posts = 0;
    int staged = 0;

private:
    void count(bool staging)
    {
        ++posts;
        staged += staging ? 1 : 0;
    }

    ReporterInterface& poster_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    const std::string uuid = argc > 1 ? argv[1] : "no-uuid";
    Reporter poster;
    CountingReporter counting(poster);
    {
        VezUrezoraUsageReporter usage(&counting, uuid, true);
        usage.reportPoseDetected("66-55-44-33-22-11", "1.5.19.2", "fist");
        usage.reportPresentationAction("66-55-44-33-22-11", "1.5.19.2", PresentationAction::ZoomIn);
        usage.reportApplicationExit();
    }
    stopEventPosts();
    std::cout << "end: " << counting.posts << " posts, " << counting.staged << " to staging" << std::endl;
    return 0;
}
