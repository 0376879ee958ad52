/*
 * Takes a picture of a rectangle of an X root window. grab() finds the window's screen, clips the
 * rectangle to the root and lays the pixels on a black picture of the full requested size. It
 * tries readShared() first and falls back to XGetImage over the connection; both paths end in
 * copyPixels(), which turns the server's pixel layout into RGB32. settleMilliseconds() gives the
 * length of one screen frame when the window is composited, and 0 otherwise.
 */
#include "apps/platform/X11ScreenGrabber.h"

#include "apps/AppsLog.h"
#include "apps/platform/X11CompositorProbe.h"
#include "apps/platform/X11Connection.h"
#include "apps/platform/X11Screen.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Which byte a channel mask selects in a 32-bit pixel, or -1.
int shiftOf(unsigned long mask)
{
    // The result is a bit shift, not a byte number: 0xff0000 gives 16. A mask that is not one
    // whole aligned byte, such as 0xf800 in 16-bit colour, gives -1.
    for (int shift = 0; shift < 32; shift += 8) {
        if (mask == (0xfful << shift))
            return shift;
    }
    return -1;
}

// Copies `image` into `picture` at `origin`.
void copyPixels(XImage* image, QImage& picture, const QPoint& origin)
{
    const int red = shiftOf(image->red_mask);
    const int green = shiftOf(image->green_mask);
    const int blue = shiftOf(image->blue_mask);
    // Direct access needs 32-bit pixels with a whole byte per channel; anything else goes through
    // XGetPixel below.
    const bool direct = image->bits_per_pixel == 32 && red >= 0 && green >= 0 && blue >= 0;
    // The common case, 0x00RRGGBB in the machine's byte order, is Qt's RGB32
    // but for the padding byte, which Qt wants opaque.
    const bool sameLayout = direct && red == 16 && green == 8 && blue == 0
        && image->byte_order == (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst);
    for (int y = 0; y < image->height; ++y) {
        // The cast needs a picture of 32-bit pixels, and origin plus the image size must fit
        // inside it; grab() ensures both.
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(origin.y() + y)) + origin.x();
        // Rows are stepped by bytes_per_line, since a row may be padded beyond its pixels.
        const auto* source = reinterpret_cast<const quint32*>(image->data + y * image->bytes_per_line);
        if (sameLayout) {
            for (int x = 0; x < image->width; ++x)
                line[x] = source[x] | 0xff000000u;
        } else if (direct) {
            for (int x = 0; x < image->width; ++x)
                line[x] = qRgb((source[x] >> red) & 0xff, (source[x] >> green) & 0xff, (source[x] >> blue) & 0xff);
        } else {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                line[x] = qRgb(static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                               static_cast<int>(pixel & 0xff));
            }
        }
    }
}

// The root's pixels through shared memory, which spares the X connection
// a full-screen transfer; false when the server or the area does not allow it.
bool readShared(Display* display, int screen, const QRect& area, QImage& picture, const QPoint& origin)
{
    if (!XShmQueryExtension(display))
        return false;
    // Zeroed so that shmaddr and shmid start in a known state; XShmCreateImage keeps a pointer to
    // this struct in the image, so it must live as long as the image does.
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(
                                    DefaultDepth(display, screen)), ZPixmap, nullptr, &segment,
                                    static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()));
    if (!image)
        return false;
    // Sized from the image's own row length, which includes padding, not from the width of the
    // area.
    const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        qCWarning(vezApps) << "overlay: shared memory for the screen picture:" << std::strerror(errno);
        XDestroyImage(image);
        return false;
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides have detached,
    // also if this process dies.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    // The server writes the pixels into the segment, so it must not attach it read-only.
    segment.readOnly = False;
    bool done = false;
    // shmat reports failure as -1, not as null. In that case both the attach and the shmdt below
    // are skipped.
    if (segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment)) {
        done = XShmGetImage(display, RootWindow(display, screen), image, area.x(), area.y(), AllPlanes);
        // The picture is touched only after a successful read, so on false the caller's fallback
        // still starts from plain black.
        if (done)
            copyPixels(image, picture, origin);
        XShmDetach(display, &segment);
        // Waits until the server has handled the detach before this side lets go of the segment.
        XSync(display, False);
    }
    if (segment.shmaddr != reinterpret_cast<char*>(-1))
        shmdt(segment.shmaddr);
    // XDestroyImage would free data as heap memory, but it points at the shared segment, so it is
    // cleared first.
    image->data = nullptr;
    XDestroyImage(image);
    return done;
}

} // namespace

int X11ScreenGrabber::settleMilliseconds(quintptr window)
{
    if (!X11CompositorProbe().isComposited(window))
        return 0;
    // One frame of the screen the compositor draws.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A missing screen or a rate of 1 Hz or less counts as 60 Hz. The result is rounded up to
    // cover the whole frame: 60 Hz gives 16.7, so 17 ms.
    const qreal rate = screen && screen->refreshRate() > 1.0 ? screen->refreshRate() : 60.0;
    return static_cast<int>(std::ceil(1000.0 / rate));
}

QImage X11ScreenGrabber::grab(quintptr window, const QRect& area)
{
    Display* display = appsX11Display();
    if (!display || area.isEmpty())
        return QImage();
    const int screen = x11ScreenOfWindow(display, window);
    const QRect rootRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    // Neither read may leave the root window.
    const QRect readable = area.intersected(rootRect);

    QImage picture(area.size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    // An area wholly off the screen yields a black picture, while a missing display, an empty area
    // or a failed read yields a null one.
    if (readable.isEmpty())
        return picture;
    // Where the readable part starts inside the picture. An area 400 wide at x = -100 is readable
    // from 0 to 299, so its pixels go in at x = 100 and the first 100 columns stay black.
    const QPoint origin = readable.topLeft() - area.topLeft();
    if (readShared(display, screen, readable, picture, origin))
        return picture;

    XImage* image = XGetImage(display, RootWindow(display, screen), readable.x(), readable.y(),
                              static_cast<unsigned>(readable.width()), static_cast<unsigned>(readable.height()),
                              AllPlanes, ZPixmap);
    if (!image) {
        qCWarning(vezApps) << "overlay: reading the screen failed for" << readable;
        return QImage();
    }
    copyPixels(image, picture, origin);
    XDestroyImage(image);
    return picture;
}
