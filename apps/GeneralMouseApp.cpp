/*
 * Turns an internal script into a control scheme for the desktop mouse. Switching on loads the
 * script afresh and registers with the event distributor, whose activate() and deactivate() calls
 * then start and stop the scheme and report the change. Losing the arm sync or the connection
 * switches it all off again. The scheme object stays after switching off, merely inactive, until
 * the next load replaces it.
 */
#include "apps/GeneralMouseApp.h"

#include "apps/AppsLog.h"
#include "apps/AppsResources.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/hub/QVav.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "scripting/ControlSchemeFactory.h"
#include "scripting/QControlScheme.h"

#include <QFile>

const char* const GeneralMouseApp::kAgentId = "com.virovov.VavMouse";
const char* const GeneralMouseApp::kScriptPath = ":assets/internal_scripts/general_mouse_control.vav";

GeneralMouseApp::GeneralMouseApp(IConsoleLineSink* console, ISystemOverlay* overlay, ISystemMouse* mouse,
                                 IPointerController* overlayPointer, VezUrezoraUsageReporter* usageReporter,
                                 QString scriptPath, QObject* parent)
    : ArmbandFollower(parent)
    , console_(console)
    , overlay_(overlay)
    , mouse_(mouse)
    , overlayPointer_(overlayPointer)
    , usageReporter_(usageReporter)
    , scriptPath_(std::move(scriptPath))
    , mousePointer_(&parameters_, mouse)
{
    // The default script path points into a resource of a static library, which QFile can open
    // only once that resource is registered.
    initAppsResources();
}

GeneralMouseApp::~GeneralMouseApp()
{
    // Leave while deactivate() still runs as ours; the scheme goes after.
    VavEventDistributor::instance().removeRequester(this);
}

bool GeneralMouseApp::loadScript()
{
    QFile file(scriptPath_);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(vezApps) << "cannot read the mouse control script" << scriptPath_ << ":" << file.errorString();
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    // The old scheme goes before the new one starts, so two never run at once.
    scheme_.reset();
    scheme_ = createControlScheme(text, QString(), console_, overlay_, mouse_, overlayPointer_, &mousePointer_, true);
    return scheme_ != nullptr;
}

void GeneralMouseApp::setMouseControlEnabled(bool enabled)
{
    VavEventDistributor& distributor = VavEventDistributor::instance();
    // A failed load takes the same path as switching off: the app is unregistered and
    // mouseControlDisabled tells listeners that the request did not hold.
    if (enabled && !loadScript())
        enabled = false;
    enabled_ = enabled;
    if (enabled_) {
        if (!distributor.isRegistered(this))
            distributor.addRequester(this);
    } else {
        distributor.removeRequester(this);
        Q_EMIT mouseControlDisabled();
    }
    // Switching on while already registered makes no new addRequester() call, so the freshly
    // loaded scheme has to be started here if the app is active.
    if (scheme_)
        scheme_->setActive(isActive() && enabled_);
}

int GeneralMouseApp::priority() const
{
    return kPriority;
}

void GeneralMouseApp::activate()
{
    if (scheme_)
        scheme_->setActive(true);
    report(true);
}

void GeneralMouseApp::deactivate()
{
    if (scheme_)
        scheme_->setActive(false);
    report(false);
}

void GeneralMouseApp::report(bool active)
{
    if (usageReporter_)
        usageReporter_->reportEmbeddedAgentActiveChanged(kAgentId, active);
}

void GeneralMouseApp::connectVavSignals()
{
    QVav* armband = vav();
    storeConnection(connect(armband, &QVav::armUnsynced, this, [this] { setMouseControlEnabled(false); }));
    storeConnection(connect(armband, &QVav::disconnected, this, [this] { setMouseControlEnabled(false); }));
}
