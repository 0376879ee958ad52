#include "tests/bridge/support/QtTestApp.h"

#include <QEventLoop>

#include <chrono>
#include <thread>

namespace bridgetest {

QCoreApplication& qtTestApp()
{
    static int argc = 1;
    static char name[] = "bridge-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    qtTestApp();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace bridgetest
