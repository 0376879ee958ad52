/*
 * Runs one connector script as an agent. The followed armband's signals and a timer go in as calls
 * on script_, and its title, id and active state are read back from it. The user-enabled and
 * developer flags are kept here and written out when set. setVav hands the script its armband,
 * connectVavSignals wires that armband's signals to the script's handlers, and setActive makes the
 * timer match the script's state.
 */
#include "scripting/QFunctionalControlScheme.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "scripting/ConnectorScript.h"
#include "scripting/ControlSchemeSettings.h"
#include "scripting/ScriptingLog.h"

#include <QTimer>

#include <exception>

namespace {

// At this interval an active script gets at most about 100 onPeriodic calls a second.
constexpr int kPeriodicIntervalMs = 10;

QString fromUtf8(const std::string& text)
{
    // The size is passed along, so text with a NUL byte inside is not cut off there.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string toUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

// The script must not be null. Both settings are looked up by its scriptId, so script_ has to be
// initialised before userEnabled_ and developerAgent_.
QFunctionalControlScheme::QFunctionalControlScheme(std::unique_ptr<ConnectorScript> script, bool defaultEnabled,
                                                   ActiveOrvs* orvs, QObject* parent)
    : QControlScheme(parent)
    , periodicTimer_(new QTimer(this))
    , script_(std::move(script))
    , userEnabled_(readScriptUserEnabled(fromUtf8(script_->scriptId), defaultEnabled))
    , developerAgent_(readScriptDeveloper(fromUtf8(script_->scriptId)))
{
    ActiveOrvs& followed = orvs ? *orvs : ActiveOrvs::instance();
    // The signal reports only later changes, so the armband preferred now is taken over by hand
    // first.
    setVav(followed.preferredVav());
    connect(&followed, &ActiveOrvs::preferredVavChanged, this, &QFunctionalControlScheme::setVav);

    periodicTimer_->setObjectName(QStringLiteral("periodicTimer"));
    periodicTimer_->setInterval(kPeriodicIntervalMs);
    // A tick that throws is logged and the timer keeps running, so the next tick calls the script
    // again.
    connect(periodicTimer_, &QTimer::timeout, this, [this] { guarded("onPeriodic", [&] { script_->onPeriodic(); }); });
}

QFunctionalControlScheme::~QFunctionalControlScheme()
{
    // The timer is a child object, deleted only after this class's members are gone, so it is
    // stopped before the script goes.
    periodicTimer_->stop();
    try {
        script_.reset();
    } catch (...) {
    }
}

// Runs the body at once, so callers may capture locals by reference. An exception is logged and
// goes no further; a result variable then keeps the value it was given beforehand, such as an
// empty name or false.
template <typename Body>
void QFunctionalControlScheme::guarded(const char* what, Body&& body) const
{
    try {
        body();
    } catch (const std::exception& error) {
        qCWarning(vezScripting) << "connector" << script_->scriptId.c_str() << what << "failed:" << error.what();
    } catch (...) {
        qCWarning(vezScripting) << "connector" << script_->scriptId.c_str() << what << "failed";
    }
}

QString QFunctionalControlScheme::name() const
{
    return fromUtf8(script_->scriptTitle);
}

QString QFunctionalControlScheme::identifier() const
{
    return fromUtf8(script_->scriptId);
}

QString QFunctionalControlScheme::detailsUrl() const
{
    return fromUtf8(script_->scriptDetailsUrl);
}

QString QFunctionalControlScheme::supportedApplicationName() const
{
    QString name;
    guarded("activeAppName", [&] { name = fromUtf8(script_->activeAppName()); });
    return name;
}

bool QFunctionalControlScheme::functioning() const
{
    return true;
}

bool QFunctionalControlScheme::developerAgent() const
{
    return developerAgent_;
}

void QFunctionalControlScheme::setUserEnabled(bool enabled)
{
    // Setting the same value again neither writes the setting nor emits the signal.
    if (enabled == userEnabled_)
        return;
    // Updated before the signal goes out, so a slot that asks userEnabled() gets the new value.
    userEnabled_ = enabled;
    writeScriptUserEnabled(identifier(), enabled);
    Q_EMIT userEnabledChanged(identifier(), enabled);
}

bool QFunctionalControlScheme::userEnabled() const
{
    return userEnabled_;
}

void QFunctionalControlScheme::setActive(bool active)
{
    bool changed = false;
    // When the script throws, changed stays false, so activeChanged follows only a call that
    // returned true.
    guarded("setActive", [&] { changed = script_->setActive(active); });
    // The timer follows the script's state, also when the change failed half
    // way: the script decides what runs.
    if (script_->active)
        periodicTimer_->start();
    else
        periodicTimer_->stop();
    if (changed)
        Q_EMIT activeChanged(identifier(), active);
}

bool QFunctionalControlScheme::isActive() const
{
    return script_->active;
}

bool QFunctionalControlScheme::wantsMousePointer() const
{
    return script_->mouseControlEnabled;
}

bool QFunctionalControlScheme::appliesTo(const QString& appName, const QString& windowTitle) const
{
    bool applies = false;
    // A script that throws here counts as not applying.
    guarded("onForegroundWindowChange", [&] { applies = script_->appliesTo(toUtf8(appName), toUtf8(windowTitle)); });
    return applies;
}

void QFunctionalControlScheme::setDeveloperAgent(bool developer)
{
    developerAgent_ = developer;
    writeScriptDeveloper(identifier(), developer);
}

void QFunctionalControlScheme::setVav(QVav* vav)
{
    guarded("setVav", [&] {
        // The base class goes first, and the script is then given what vav() returns, so both work
        // with the same armband. Null means none.
        QControlScheme::setVav(vav);
        script_->setVav(this->vav());
    });
}

// There must be an armband, as its state is read below. The lambdas hold the script as a raw
// pointer, which stays good because script_ is reset only in the destructor.
void QFunctionalControlScheme::connectVavSignals()
{
    QVav* vav = this->vav();
    ConnectorScript* script = script_.get();
    storeConnection(connect(vav, &QVav::poseChanged, this, [this, script](uint64_t, uint pose) {
        guarded("onPose", [&] { script->onPose(pose); });
    }));
    storeConnection(connect(vav, &QVav::orientationReceived, this, [script](uint64_t, QQuaternion q) {
        // The scalar part goes last: the identity rotation arrives as {0, 0, 0, 1}.
        script->onOrientation({q.x(), q.y(), q.z(), q.scalar()});
    }));
    storeConnection(connect(vav, &QVav::accelerometerReceived, this, [script](uint64_t, QVector3D a) {
        script->onAccelerometer({a.x(), a.y(), a.z()});
    }));
    storeConnection(connect(vav, &QVav::gyroscopeReceived, this, [script](uint64_t, QVector3D g) {
        script->onGyroscope({g.x(), g.y(), g.z()});
    }));
    // armSynced is also the getter's name.
    using ArmSyncedSignal = void (QVav::*)(uint64_t, uint, uint, float, uint);
    // The cast picks the signal from the overloads. The lambda takes the first three of its five
    // arguments, and Qt drops the rest.
    storeConnection(connect(vav, static_cast<ArmSyncedSignal>(&QVav::armSynced), this,
                            [this, script](uint64_t, uint arm, uint xDirection) {
        guarded("onArmSynced", [&] { script->onArmSynced(arm, xDirection); });
    }));
    storeConnection(connect(vav, &QVav::armUnsynced, this, [this, script](uint64_t) {
        guarded("onArmUnsynced", [&] { script->onArmUnsynced(); });
    }));
    // An armband synced earlier does not signal that again, so the script is told the present arm
    // state here.
    if (vav->armSynced())
        script->onArmSynced(vav->arm(), vav->xDirection());
    else
        script->onArmUnsynced();
    storeConnection(connect(vav, &QVav::unlocked, this, [this, script](uint64_t) {
        guarded("onUnlock", [&] { script->onUnlock(); });
    }));
    storeConnection(connect(vav, &QVav::locked, this, [this, script](uint64_t) {
        guarded("onLock", [&] { script->onLock(); });
    }));
    // A destroyed armband is none: the script lets go of it at once.
    storeConnection(connect(vav, &QObject::destroyed, this, [this] { setVav(nullptr); }));
}
