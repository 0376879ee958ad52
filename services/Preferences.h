#pragma once

#include "bridge/services/IAgentPreferences.h"
#include "usage/PreferenceValues.h"

#include <QColor>
#include <QObject>

#include <optional>

class IStartAtLogin;

// The user's application-wide preferences. Every value lives in the default
// QSettings at top level under the key that bears the property's name and is
// read and written at the moment of the call, except the two mouse values:
// the pointer controllers read them several times per motion sample, so they
// are read from the store once and then kept, and read again whenever their
// change signal fires. Floats are stored as floats, the pointer colour as
// "#rrggbb" (its alpha dropped). startAutomatically is the start-at-login
// entry, not a settings key.
//
// A setter stores the value and emits the property's signal only when the
// stored value changed.
//
// Main thread only.
class Preferences : public QObject, public IAgentPreferences {
    Q_OBJECT
    Q_PROPERTY(bool allowDataCollection READ allowDataCollection WRITE setAllowDataCollection NOTIFY
                   allowDataCollectionChanged)
    Q_PROPERTY(bool allowFirstTimeAppHints READ allowFirstTimeAppHints WRITE setAllowFirstTimeAppHints NOTIFY
                   allowFirstTimeAppHintsChanged)
    Q_PROPERTY(bool startAutomatically READ startAutomatically WRITE setStartAutomatically NOTIFY
                   startAutomaticallyChanged)
    Q_PROPERTY(bool developerMode READ developerMode WRITE setDeveloperMode NOTIFY developerModeChanged)
    Q_PROPERTY(float mouseAcceleration READ mouseAcceleration WRITE setMouseAcceleration NOTIFY
                   mouseAccelerationChanged)
    Q_PROPERTY(float mouseSensitivity READ mouseSensitivity WRITE setMouseSensitivity NOTIFY
                   mouseSensitivityChanged)
    Q_PROPERTY(bool enablePresentationZoom READ enablePresentationZoom WRITE setEnablePresentationZoom NOTIFY
                   enablePresentationZoomChanged)
    Q_PROPERTY(bool enablePresentationPointer READ enablePresentationPointer WRITE setEnablePresentationPointer
                   NOTIFY enablePresentationPointerChanged)
    Q_PROPERTY(QColor presentationPointerColor READ presentationPointerColor WRITE setPresentationPointerColor NOTIFY
                   presentationPointerColorChanged)
    Q_PROPERTY(bool enableQuickLaunchMenu READ enableQuickLaunchMenu WRITE setEnableQuickLaunchMenu NOTIFY
                   enableQuickLaunchMenuChanged)

public:
    // The process-wide preferences, built on first use.
    static Preferences& instance();

    // The start-at-login entry behind startAutomatically; not owned. Without
    // one, startAutomatically reads false and cannot be set.
    void setStartAtLogin(IStartAtLogin* startAtLogin) { startAtLogin_ = startAtLogin; }

    bool allowDataCollection() const;            // default true
    bool allowFirstTimeAppHints() const override; // default true
    bool startAutomatically() const;
    bool developerMode() const override;         // default false
    float mouseAcceleration() const;             // default 0.3
    float mouseSensitivity() const;              // default 0.5
    bool enablePresentationZoom() const;         // default true
    bool enablePresentationPointer() const;      // default true
    QColor presentationPointerColor() const;     // default #dc2532
    bool enableQuickLaunchMenu() const;          // default true

    void setAllowDataCollection(bool value);
    void setAllowFirstTimeAppHints(bool value);
    void setStartAutomatically(bool value);
    void setDeveloperMode(bool value);
    void setMouseAcceleration(float value);
    void setMouseSensitivity(float value);
    void setEnablePresentationZoom(bool value);
    void setEnablePresentationPointer(bool value);
    // An invalid colour is ignored.
    void setPresentationPointerColor(const QColor& color);
    void setEnableQuickLaunchMenu(bool value);

    // Every preference by key: seven booleans, two floats, the colour text.
    PreferenceValues snapshot() const;

    // Forgets the kept mouse values, so the next read goes to the store: for
    // a store written behind this object's back (another process, a test).
    void reread();

Q_SIGNALS:
    void allowDataCollectionChanged();
    void allowFirstTimeAppHintsChanged();
    void startAutomaticallyChanged();
    void developerModeChanged();
    void mouseAccelerationChanged();
    void mouseSensitivityChanged();
    void enablePresentationZoomChanged();
    void enablePresentationPointerChanged();
    void presentationPointerColorChanged();
    void enableQuickLaunchMenuChanged();

private:
    Preferences();

    void setBool(const char* key, bool fallback, bool value, void (Preferences::*changed)());
    void setFloat(const char* key, float fallback, float value, void (Preferences::*changed)());

    IStartAtLogin* startAtLogin_ = nullptr;
    mutable std::optional<float> mouseAcceleration_;
    mutable std::optional<float> mouseSensitivity_;
};
