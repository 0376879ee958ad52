#pragma once

#include "apps/IAppMenuItem.h"

#include <functional>

// A row that turns a built-in app on and off through callbacks set once after
// construction. Without an active test it reads as inactive; without an
// action, the matching toggle does nothing and says so.
class DynamicAppMenuItem : public IAppMenuItem {
public:
    DynamicAppMenuItem(QString name, QString imageSource, QString sectionTitle);

    void setActivateAction(std::function<void()> action) { activateAction_ = std::move(action); }
    void setDeactivateAction(std::function<void()> action) { deactivateAction_ = std::move(action); }
    void setActiveTest(std::function<bool()> test) { activeTest_ = std::move(test); }

    QString name() const override { return name_; }
    QString imageSource() const override { return imageSource_; }
    QString sectionTitle() const override { return sectionTitle_; }
    QString disabledMessage() const override { return QString(); }
    bool canActivate() const override { return true; }
    bool canDeactivate() const override { return true; }
    bool isActive() const override;
    bool activate() override;
    bool deactivate() override;

private:
    QString name_;
    QString imageSource_;
    QString sectionTitle_;
    std::function<void()> activateAction_;
    std::function<void()> deactivateAction_;
    std::function<bool()> activeTest_;
};
