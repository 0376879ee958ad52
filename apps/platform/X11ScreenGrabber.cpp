#include "apps/platform/X11ScreenGrabber.h"

#include "apps/AppsLog.h"
#include "apps/platform/X11CompositorProbe.h"
#include "apps/platform/X11Connection.h"
#include "apps/platform/X11Screen.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>

namespace {

// Which byte a channel mask selects in a 32-bit pixel, or -1.
int shiftOf(unsigned long mask)
{
    for (int shift = 0; shift < 32; shift += 8) {
        if (mask == (0xfful << shift))
            return shift;
    }
    return -1;
}

} // namespace

int X11ScreenGrabber::settleMilliseconds(quintptr window)
{
    if (!X11CompositorProbe().isComposited(window))
        return 0;
    // One frame of the screen the compositor draws.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal rate = screen && screen->refreshRate() > 1.0 ? screen->refreshRate() : 60.0;
    return static_cast<int>(std::ceil(1000.0 / rate));
}

QImage X11ScreenGrabber::grab(quintptr window, const QRect& area)
{
    Display* display = appsX11Display();
    if (!display || area.isEmpty())
        return QImage();
    const int screen = x11ScreenOfWindow(display, window);
    const Window root = RootWindow(display, screen);
    const QRect rootRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    // XGetImage fails outright on a rectangle that leaves the root window.
    const QRect readable = area.intersected(rootRect);

    QImage picture(area.size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    if (readable.isEmpty())
        return picture;

    XImage* image = XGetImage(display, root, readable.x(), readable.y(), static_cast<unsigned>(readable.width()),
                              static_cast<unsigned>(readable.height()), AllPlanes, ZPixmap);
    if (!image) {
        qCWarning(vezApps) << "overlay: reading the screen failed for" << readable;
        return QImage();
    }
    const int red = shiftOf(image->red_mask);
    const int green = shiftOf(image->green_mask);
    const int blue = shiftOf(image->blue_mask);
    const bool direct = image->bits_per_pixel == 32 && red >= 0 && green >= 0 && blue >= 0;
    const QPoint origin = readable.topLeft() - area.topLeft();
    for (int y = 0; y < readable.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(origin.y() + y)) + origin.x();
        for (int x = 0; x < readable.width(); ++x) {
            unsigned long pixel = 0;
            if (direct)
                pixel = reinterpret_cast<const quint32*>(image->data + y * image->bytes_per_line)[x];
            else
                pixel = XGetPixel(image, x, y);
            if (direct)
                line[x] = qRgb((pixel >> red) & 0xff, (pixel >> green) & 0xff, (pixel >> blue) & 0xff);
            else
                line[x] = qRgb(static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                               static_cast<int>(pixel & 0xff));
        }
    }
    XDestroyImage(image);
    return picture;
}
