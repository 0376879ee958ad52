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

#if defined(__SANITIZE_ADDRESS__)
// Qt's desktop integration keeps a D-Bus connection whose buffers libdbus
// never frees.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
#endif

namespace {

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
    }
    return result;
}
