/*
 * Keeps the program's preferences as top-level keys of the default QSettings, apart from starting
 * at login, which is asked of and set through startAtLogin_. Getters supply a default for a
 * missing key; setters compare with the old value, write, and emit only when the value differs.
 * The two mouse values are also kept in memory after their first read, and must be dropped
 * whenever the stored value may have changed.
 */
#include "services/Preferences.h"

#include "services/IStartAtLogin.h"

#include <QSettings>

namespace {

// Used both as stored keys and as the names in snapshot(), so a change affects saved settings and
// whoever receives the snapshot.
const char kAllowDataCollection[] = "allowDataCollection";
const char kAllowFirstTimeAppHints[] = "allowFirstTimeAppHints";
const char kStartAutomatically[] = "startAutomatically";
const char kDeveloperMode[] = "developerMode";
const char kMouseAcceleration[] = "mouseAcceleration";
const char kMouseSensitivity[] = "mouseSensitivity";
const char kEnablePresentationZoom[] = "enablePresentationZoom";
const char kEnablePresentationPointer[] = "enablePresentationPointer";
const char kPresentationPointerColor[] = "presentationPointerColor";
const char kEnableQuickLaunchMenu[] = "enableQuickLaunchMenu";

// Getter and setter must use the same default, otherwise a first write could be judged changed or
// unchanged wrongly.
const float kDefaultAcceleration = 0.3f;
const float kDefaultSensitivity = 0.5f;

// The fallback covers a missing key only. Stored text follows QVariant's rule: empty, "0" and
// "false" are false, other text is true.
bool readBool(const char* key, bool fallback)
{
    return QSettings().value(QLatin1String(key), fallback).toBool();
}

// A stored text that is no number reads as the default, not as 0.
float readFloat(const char* key, float fallback)
{
    bool ok = false;
    const float value = QSettings().value(QLatin1String(key), fallback).toFloat(&ok);
    return ok ? value : fallback;
}

// Its name() is "#dc2532" (220, 37 and 50 in hexadecimal), the text presentationPointerColor()
// falls back to.
QColor defaultPointerColor()
{
    return QColor(220, 37, 50, 255);
}

} // namespace

Preferences& Preferences::instance()
{
    static Preferences preferences;
    return preferences;
}

Preferences::Preferences()
{
    // Connected in the constructor, so these run before slots connected later, which therefore
    // read a fresh value. They also cover an emission that does not come from setFloat().
    connect(this, &Preferences::mouseAccelerationChanged, this, [this] { mouseAcceleration_.reset(); });
    connect(this, &Preferences::mouseSensitivityChanged, this, [this] { mouseSensitivity_.reset(); });
}

// Only empties the kept values; the store is read again at the next call of each getter. Needed
// after the settings were changed by other means than the setters, and emits nothing.
void Preferences::reread()
{
    mouseAcceleration_.reset();
    mouseSensitivity_.reset();
}

bool Preferences::allowDataCollection() const
{
    return readBool(kAllowDataCollection, true);
}

bool Preferences::allowFirstTimeAppHints() const
{
    return readBool(kAllowFirstTimeAppHints, true);
}

// False as long as no startAtLogin_ is set.
bool Preferences::startAutomatically() const
{
    return startAtLogin_ && startAtLogin_->startAtLoginEnabled();
}

bool Preferences::developerMode() const
{
    return readBool(kDeveloperMode, false);
}

float Preferences::mouseAcceleration() const
{
    // Fills the kept value on first use, even with the default. Later calls do not open QSettings
    // until the value is reset.
    if (!mouseAcceleration_)
        mouseAcceleration_ = readFloat(kMouseAcceleration, kDefaultAcceleration);
    return *mouseAcceleration_;
}

float Preferences::mouseSensitivity() const
{
    if (!mouseSensitivity_)
        mouseSensitivity_ = readFloat(kMouseSensitivity, kDefaultSensitivity);
    return *mouseSensitivity_;
}

bool Preferences::enablePresentationZoom() const
{
    return readBool(kEnablePresentationZoom, true);
}

bool Preferences::enablePresentationPointer() const
{
    return readBool(kEnablePresentationPointer, true);
}

QColor Preferences::presentationPointerColor() const
{
    QColor color;
    color.setNamedColor(
        QSettings().value(QLatin1String(kPresentationPointerColor), defaultPointerColor().name()).toString());
    // A text edited by hand into something that is no colour reads as the default.
    return color.isValid() ? color : defaultPointerColor();
}

bool Preferences::enableQuickLaunchMenu() const
{
    return readBool(kEnableQuickLaunchMenu, true);
}

// `fallback` must be the getter's own default: with true as default and no key stored, setting
// true writes the key but emits nothing.
void Preferences::setBool(const char* key, bool fallback, bool value, void (Preferences::*changed)())
{
    const bool old = readBool(key, fallback);
    QSettings().setValue(QLatin1String(key), value);
    if (old != value)
        Q_EMIT(this->*changed)();
}

void Preferences::setFloat(const char* key, float fallback, float value, void (Preferences::*changed)())
{
    // Read from the store and not from the kept value, so the comparison holds even if the kept
    // one is out of date.
    const float old = readFloat(key, fallback);
    QSettings().setValue(QLatin1String(key), value);
    // Kept values follow every write, also one that changes nothing stored.
    reread();
    // Comes after reread(), so a slot that calls the getter gets the new value. NaN equals
    // nothing, so it counts as a change.
    if (!(old == value))
        Q_EMIT(this->*changed)();
}

void Preferences::setAllowDataCollection(bool value)
{
    setBool(kAllowDataCollection, true, value, &Preferences::allowDataCollectionChanged);
}

void Preferences::setAllowFirstTimeAppHints(bool value)
{
    setBool(kAllowFirstTimeAppHints, true, value, &Preferences::allowFirstTimeAppHintsChanged);
}

void Preferences::setStartAutomatically(bool value)
{
    if (!startAtLogin_)
        return;
    // Taken before the call below, which may change it. The signal depends on this state and the
    // requested value.
    const bool old = startAtLogin_->startAtLoginEnabled();
    startAtLogin_->setStartAtLogin(value);
    if (old != value)
        Q_EMIT startAutomaticallyChanged();
}

void Preferences::setDeveloperMode(bool value)
{
    setBool(kDeveloperMode, false, value, &Preferences::developerModeChanged);
}

void Preferences::setMouseAcceleration(float value)
{
    setFloat(kMouseAcceleration, kDefaultAcceleration, value, &Preferences::mouseAccelerationChanged);
}

void Preferences::setMouseSensitivity(float value)
{
    setFloat(kMouseSensitivity, kDefaultSensitivity, value, &Preferences::mouseSensitivityChanged);
}

void Preferences::setEnablePresentationZoom(bool value)
{
    setBool(kEnablePresentationZoom, true, value, &Preferences::enablePresentationZoomChanged);
}

void Preferences::setEnablePresentationPointer(bool value)
{
    setBool(kEnablePresentationPointer, true, value, &Preferences::enablePresentationPointerChanged);
}

void Preferences::setPresentationPointerColor(const QColor& color)
{
    // An invalid colour is ignored, leaving the stored one in place.
    if (!color.isValid())
        return;
    const QColor old = presentationPointerColor();
    const QString stored = color.name(); // "#rrggbb": the alpha is not kept
    QSettings().setValue(QLatin1String(kPresentationPointerColor), stored);
    // Compares with the colour as stored, so a difference in alpha alone is no change: with the
    // default in place, (220, 37, 50, 128) is stored as "#dc2532" and emits nothing.
    if (old != QColor(stored))
        Q_EMIT presentationPointerColorChanged();
}

void Preferences::setEnableQuickLaunchMenu(bool value)
{
    setBool(kEnableQuickLaunchMenu, true, value, &Preferences::enableQuickLaunchMenuChanged);
}

// Goes through the getters, so missing or unreadable entries appear with their defaults, and the
// start-at-login entry shows the state startAtLogin_ reports.
PreferenceValues Preferences::snapshot() const
{
    PreferenceValues values;
    values.bools[kAllowDataCollection] = allowDataCollection();
    values.bools[kAllowFirstTimeAppHints] = allowFirstTimeAppHints();
    values.bools[kStartAutomatically] = startAutomatically();
    values.bools[kDeveloperMode] = developerMode();
    values.bools[kEnablePresentationZoom] = enablePresentationZoom();
    values.bools[kEnablePresentationPointer] = enablePresentationPointer();
    values.bools[kEnableQuickLaunchMenu] = enableQuickLaunchMenu();
    values.floats[kMouseAcceleration] = mouseAcceleration();
    values.floats[kMouseSensitivity] = mouseSensitivity();
    values.texts[kPresentationPointerColor] = presentationPointerColor().name().toStdString();
    return values;
}
