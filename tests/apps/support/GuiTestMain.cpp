// The main of the apps' test programs: the display first, then the
// QApplication, the tests, and teardown in reverse order, so Qt never outlives
// its X server.

#include "tests/apps/support/GuiTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <iostream>
#include <memory>
#include <thread>

namespace appstest {

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QImage grabRoot(int screen)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return QImage();
    const QRect area(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    XCloseDisplay(display);
    return grabRoot(area, screen);
}

QImage grabRoot(const QRect& area, int screen)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return QImage();
    XImage* image = XGetImage(display, RootWindow(display, screen), area.x(), area.y(),
                              static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()), AllPlanes,
                              ZPixmap);
    QImage picture;
    if (image) {
        picture = QImage(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                picture.setPixel(x, y, qRgb((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff));
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return picture;
}

std::string saveScreenshot(const QImage& image, const std::string& name)
{
    const QString folder = QStringLiteral(VAV_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
    image.save(path);
    return path.toStdString();
}

} // namespace appstest

#if defined(VAV_ASAN)
#include <sanitizer/lsan_interface.h>

// Qt's desktop integration keeps a D-Bus connection whose buffers libdbus
// never frees; Qt Quick windows bring the rest of the GUI stack below Qt
// (the QML engine's type registry, fonts, Mesa), with caches kept for the
// life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5XcbQpa.so\n"
           "leak:libQt5Quick.so\n"
           "leak:libQt5Qml.so\n"
           "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libxcb\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libLLVM\n";
}
#endif

namespace {

#if defined(VAV_ASAN)
// The GL driver is unloaded with the last window; what it keeps would then
// be reported from an unknown module, past any suppression. Everything
// loaded now stays loaded until the process ends.
void keepLoadedLibraries()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
#else
void keepLoadedLibraries() {}
#endif

// Stopped at exit, after every X connection that lives in a static (the
// program's own, a test's) is closed: those close on a live server.
appstest::PrivateXvfb* server = nullptr;

void stopServer()
{
    delete server;
    server = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const appstest::TestDisplay wanted = appstest::testDisplay();
    server = new appstest::PrivateXvfb(wanted.xvfb);
    std::atexit(stopServer);
    if (server->display().empty() || !server->error().empty()) {
        std::cerr << "cannot start the test's X server: " << server->error() << "\n";
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Physical pixels: the screenshots compare pixel positions.
    ::unsetenv("QT_SCALE_FACTOR");
    ::unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    int result = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("VezUrezoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("apps-test"));
        result = RUN_ALL_TESTS();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        keepLoadedLibraries();
    }
#if defined(VAV_ASAN)
    // Leaks are looked for now, while Qt's D-Bus thread idles, not while
    // Qt's statics stop it at exit. (The leak checker's tracer crash that
    // now and then ended these programs came from dynamic TLS blocks: see
    // the ASan pass of scripts/test.)
    __lsan_do_leak_check();
#endif
    return result;
}
