// Reports usage events as the application does, then waits for its posts to
// leave. Arguments: the installation uuid. The environment carries the
// switches under test and VAV_CONNECT_SERVICES_URL. Prints "end" last.

#include "datacollection/usage/Reporter.h"
#include "datacollection/usage/VezUrezoraUsageReporter.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    const std::string uuid = argc > 1 ? argv[1] : "no-uuid";
    {
        Reporter poster;
        VezUrezoraUsageReporter usage(&poster, uuid, true);
        usage.reportPoseDetected("66-55-44-33-22-11", "1.5.19.2", "fist");
        usage.reportPresentationAction("66-55-44-33-22-11", "1.5.19.2", PresentationAction::ZoomIn);
        usage.reportApplicationExit();
    }
    stopEventPosts();
    std::cout << "end" << std::endl;
    return 0;
}
