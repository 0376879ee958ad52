#pragma once

#include "apps/IAppMenuItem.h"

#include <functional>

// The row of the agent that matches the foreground application. It can be
// turned on (which hands the armband back to that agent) but never off: the
// agent is active whenever no built-in app has taken over.
class StaticConnectorMenuItem : public IAppMenuItem {
public:
    StaticConnectorMenuItem(QString name, QString imageSource, QString sectionTitle);

    void setDisabledMessageFunction(std::function<QString()> function) { disabledMessage_ = std::move(function); }
    void setActiveTest(std::function<bool()> test) { activeTest_ = std::move(test); }
    void setActivateAction(std::function<void()> action) { activateAction_ = std::move(action); }

    QString name() const override { return name_; }
    QString imageSource() const override { return imageSource_; }
    QString sectionTitle() const override { return sectionTitle_; }
    QString disabledMessage() const override;
    bool canActivate() const override { return true; }
    bool canDeactivate() const override { return false; }
    bool isActive() const override;
    bool activate() override;
    bool deactivate() override { return false; }

private:
    QString name_;
    QString imageSource_;
    QString sectionTitle_;
    std::function<QString()> disabledMessage_;
    std::function<bool()> activeTest_;
    std::function<void()> activateAction_;
};
