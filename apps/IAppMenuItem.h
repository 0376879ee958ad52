#pragma once

#include <QString>

// One row of the quick-launch menu. The rows belong to the menu's controller;
// the model only points at them. Main thread only.
class IAppMenuItem {
public:
    virtual ~IAppMenuItem() = default;

    virtual QString name() const = 0;
    // Relative to the root of the Qt resources, as QML resolves it.
    virtual QString imageSource() const = 0;
    virtual QString sectionTitle() const = 0;
    // Shown under the title while the row is not active; "" for none.
    virtual QString disabledMessage() const = 0;
    virtual bool canActivate() const = 0;
    virtual bool canDeactivate() const = 0;
    virtual bool isActive() const = 0;
    // True when the row acted.
    virtual bool activate() = 0;
    virtual bool deactivate() = 0;
};
