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

#if defined(VAV_TSAN) && defined(VAV_TSAN_SUPPRESSIONS)
// Qt itself is not instrumented; see the suppressions file for what that
// means and what is ignored. TSAN_OPTIONS from the environment still apply.
extern "C" const char* __tsan_default_options()
{
    return "suppressions=" VAV_TSAN_SUPPRESSIONS;
}
#endif
