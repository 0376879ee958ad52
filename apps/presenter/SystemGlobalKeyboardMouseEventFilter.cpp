/*
 * Passes key and button presses from a GlobalInputObserver on as Qt signals. Events flow from the
 * observer through the constructor's connections between install() and remove(), which start and
 * stop it.
 */
#include "apps/presenter/SystemGlobalKeyboardMouseEventFilter.h"

#include "bridge/platform/GlobalInputObserver.h"
#include "bridge/platform/X11GlobalInputObserver.h"

SystemGlobalKeyboardMouseEventFilter& SystemGlobalKeyboardMouseEventFilter::instance()
{
    // A function-local static lives until the process exits, so its destructor runs too late to be
    // relied on for stopping the watch.
    static SystemGlobalKeyboardMouseEventFilter filter(std::make_unique<X11GlobalInputObserver>());
    return filter;
}

SystemGlobalKeyboardMouseEventFilter::SystemGlobalKeyboardMouseEventFilter(
    std::unique_ptr<GlobalInputObserver> observer, QObject* parent)
    : QObject(parent)
    , observer_(std::move(observer))
{
    // The observer reports plain ints that already hold Qt values, so a cast is enough.
    connect(observer_.get(), &GlobalInputObserver::keyPressed, this,
            [this](int key) { Q_EMIT keyPressed(static_cast<Qt::Key>(key)); });
    connect(observer_.get(), &GlobalInputObserver::mouseButtonPressed, this,
            [this](int button) { Q_EMIT mouseButtonPressed(static_cast<Qt::MouseButton>(button)); });
}

SystemGlobalKeyboardMouseEventFilter::~SystemGlobalKeyboardMouseEventFilter()
{
    remove();
}

void SystemGlobalKeyboardMouseEventFilter::install()
{
    observer_->start();
}

void SystemGlobalKeyboardMouseEventFilter::remove()
{
    observer_->stop();
}

bool SystemGlobalKeyboardMouseEventFilter::isInstalled() const
{
    return observer_->isObserving();
}
