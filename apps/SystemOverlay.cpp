/*
 * Keeps one overlay window per screen and passes pointer, zoom and colour changes on to all of
 * them. When a window asks for a screen picture, the windows are hidden, the screen is given time
 * to settle, each picture is read and the windows return. grabPending_ tells whether such a grab
 * is under way, and generation_ makes timers of abandoned grabs harmless. Every way a grab can end
 * goes through pictureTaken().
 */
#include "apps/SystemOverlay.h"

#include "apps/IOverlayWindow.h"
#include "apps/OverlayWindow.h"
#include "apps/ScreenList.h"
#include "apps/platform/X11CompositorProbe.h"
#include "apps/platform/X11ScreenGrabber.h"

#include <QGuiApplication>
#include <QTimer>

SystemOverlay::SystemOverlay(QObject* parent)
    : SystemOverlay(Seams{}, parent)
{
}

// Each collaborator left null is replaced by an owned default; those passed in are used but not
// owned.
SystemOverlay::SystemOverlay(Seams seams, QObject* parent)
    : AbstractSystemOverlay(parent)
    , screens_(seams.screens)
    , windowFactory_(std::move(seams.windowFactory))
    , grabber_(seams.grabber)
    , probe_(seams.compositorProbe)
{
    if (!screens_) {
        ownScreens_ = std::make_unique<GuiScreenList>();
        screens_ = ownScreens_.get();
    }
    if (!grabber_) {
        ownGrabber_ = std::make_unique<X11ScreenGrabber>();
        grabber_ = ownGrabber_.get();
    }
    if (!probe_) {
        ownProbe_ = std::make_unique<X11CompositorProbe>();
        probe_ = ownProbe_.get();
    }
    if (!windowFactory_) {
        // probe_ is read when a window is made, not when the factory is set.
        windowFactory_ = [this](QScreen* screen) { return std::make_unique<OverlayWindow>(screen, probe_); };
    }
}

SystemOverlay::~SystemOverlay()
{
    QObject::disconnect(screenMonitor_);
}

void SystemOverlay::showWindows()
{
    rebuildWindows();
    // Calling this again rebuilds the windows but must not connect twice, or each screen change
    // would rebuild them more than once.
    if (!screenMonitor_) {
        screenMonitor_ = connect(screens_, &ScreenList::changed, this, &SystemOverlay::rebuildWindows);
    }
}

void SystemOverlay::hideWindows()
{
    QObject::disconnect(screenMonitor_);
    screenMonitor_ = QMetaObject::Connection();
    ++generation_;
    grabPending_ = false;
    windows_.clear();
    pictureTaken();
}

void SystemOverlay::rebuildWindows()
{
    ++generation_;
    grabPending_ = false;
    windows_.clear();
    for (QScreen* screen : screens_->screens()) {
        std::unique_ptr<IOverlayWindow> window = windowFactory_(screen);
        // Every window starts from a known unzoomed, hidden-pointer state. The zoom applied after
        // the loop is then a real change from 1, which makes an OverlayWindow ask for its picture.
        window->applyPointerVisibility(false, false);
        window->applyPosition(0.5f, 0.5f);
        window->applyZoom(0.5f, 0.5f, 1.0f);
        window->applyPointerColor(color_);
        window->showWindow();
        windows_.push_back(std::move(window));
    }
    // New windows take what the overlay shows now; otherwise a latched
    // pointer would vanish and a zoom in force would show nothing after a
    // screen change.
    applyPointerVisibility(pointerVisible(), tailVisible());
    // Comes after the visibility, because an OverlayWindow adds a position to its trail only while
    // the dot and tail are on.
    applyPosition(x(), y());
    applyZoom(zoomCenterX(), zoomCenterY(), zoomFactor());
    // Without a grab started for the new windows, nothing is left to wait for.
    if (!grabPending_)
        pictureTaken();
}

void SystemOverlay::applyPointerVisibility(bool visible, bool tailVisible)
{
    for (const auto& window : windows_)
        window->applyPointerVisibility(visible, tailVisible);
}

void SystemOverlay::applyPosition(float x, float y)
{
    for (const auto& window : windows_)
        window->applyPosition(x, y);
}

void SystemOverlay::applyZoom(float centerX, float centerY, float factor)
{
    bool needPictures = false;
    for (const auto& window : windows_) {
        window->applyZoom(centerX, centerY, factor);
        needPictures = needPictures || window->needsScreenPicture();
    }
    // A grab already waiting serves later zoom steps as well: going from 1 to 2 to 3 during the
    // wait reads the screen once. Returning to 1 in that time cancels it.
    if (needPictures && !grabPending_)
        startGrab();
    else if (!needPictures && grabPending_)
        cancelGrab();
}

void SystemOverlay::applyPointerColor(const QColor& color)
{
    color_ = color;
    for (const auto& window : windows_)
        window->applyPointerColor(color);
}

void SystemOverlay::startGrab()
{
    grabPending_ = true;
    // The windows must be off the screen, or the picture would contain the overlay itself.
    for (const auto& window : windows_)
        window->hideWindow();
    // The unmaps went out on Qt's connection; a round trip on it makes sure
    // the server has taken the windows off before anyone reads the screen.
    if (qGuiApp)
        QGuiApplication::sync();
    const int settle = windows_.empty() ? 0 : grabber_->settleMilliseconds(windows_.front()->nativeId());
    // Without a wait the grab completes before applyZoom returns.
    if (settle <= 0) {
        finishGrab();
        return;
    }
    const unsigned generation = generation_;
    QTimer::singleShot(settle, this, [this, generation] {
        // grabPending_ alone is not enough. If a grab started at generation 4 is cancelled, the
        // count becomes 5, and a new grab may be pending when the first timer fires; 4 against 5
        // stops it from ending the new wait early.
        if (generation == generation_ && grabPending_)
            finishGrab();
    });
}

void SystemOverlay::finishGrab()
{
    // Cleared before the signal below, so a slot that changes the zoom can start a new grab.
    grabPending_ = false;
    for (const auto& window : windows_) {
        if (window->needsScreenPicture())
            window->setScreenPicture(grabber_->grab(window->nativeId(), window->grabArea()));
    }
    // Shown only after all pictures are read: an OverlayWindow reaches one pixel onto a
    // neighbouring screen and could otherwise appear in that screen's picture.
    for (const auto& window : windows_)
        window->showWindow();
    Q_EMIT screensGrabbed();
    pictureTaken();
}

void SystemOverlay::cancelGrab()
{
    ++generation_;
    grabPending_ = false;
    // startGrab hid the windows and finishGrab will not run now, so they are brought back here.
    for (const auto& window : windows_)
        window->showWindow();
    pictureTaken();
}
