#pragma once

#include "apps/AppMenuModel.h"
#include "apps/DynamicAppMenuItem.h"
#include "apps/KeyboardController.h"
#include "apps/KeyboardWindow.h"
#include "apps/StaticConnectorMenuItem.h"
#include "apps/StaticWebAppMenuItem.h"
#include "apps/gestures/FistPullDownGestureDetector.h"
#include "apps/gestures/PitchMappingGestureDetector.h"
#include "bridge/control/VavEventRequester.h"
#include "bridge/control/ArmbandFollower.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class AppMenuWindow;
class IActiveAgentProvider;
class VezUrezoraUsageReporter;

// The quick-launch menu's brain. It follows the preferred armband: raising
// the arm at rest shows the tab, a fist pulled down opens the menu, the arm's
// pitch highlights a row, fingers spread toggle it, and a second pull closes
// the menu. While the tab or the menu is up it owns the armband's events
// (priority 4). Rows: "Vav Mouse", "Vav Keyboard", the foreground
// application's agent (while one matches) and fourteen web pages.
//
// Main thread only.
class AppMenuController : public ArmbandFollower, public VavEventRequester {
    Q_OBJECT

public:
    // What the menu needs of the general mouse app, which the application
    // object owns. `mouseControlDisabled` of the app is wired to
    // onMouseControlDisabled().
    struct MouseApp {
        std::function<bool()> isMouseControlEnabled;
        std::function<void(bool)> setMouseControlEnabled;
        std::function<void(QVav*)> setVav;
    };

    static constexpr int kPriority = 4;

    // None is owned; `activeAgentProvider` and `usageReporter` may be null.
    AppMenuController(MouseApp mouseApp, IActiveAgentProvider* activeAgentProvider,
                      VezUrezoraUsageReporter* usageReporter, QObject* parent = nullptr);
    ~AppMenuController() override;

    void setEnabled(bool enabled);
    void setVav(QVav* vav) override;

    int priority() const override { return kPriority; }
    void activate() override {}
    void deactivate() override;

    // The window, made on first use; existingMenuWindow() never makes one.
    AppMenuWindow* menuWindow();
    AppMenuWindow* existingMenuWindow() const { return menuWindow_.data(); }
    AppMenuModel& model() { return model_; }
    KeyboardController& keyboard() { return keyboard_; }
    FistPullDownGestureDetector& pullDownDetector() { return pullDown_; }
    PitchMappingGestureDetector& pointingDetector() { return pointing_; }

public Q_SLOTS:
    // Refreshes the "Vav Mouse" row.
    void onMouseControlDisabled();

protected:
    void connectVavSignals() override;

private:
    void buildBuiltInRows();
    void refreshBuiltInRow(const IAppMenuItem* item);
    void onPullDownCanStartChanged(bool canStart);
    void onPullDownStarted();
    void onPullDownUpdated(float progress);
    void onPullDownCompleted(bool succeeded);
    void finishPull(bool open);
    void onSelection();
    void closeMenu();
    void refreshConnectorRow();
    void onQuickLaunchMenuPreferenceChanged();
    void setMirrorPosesFor(QVav* vav);

    bool mouseControlOn() const;
    // Whether the keyboard's window exists and shows; never makes it.
    bool keyboardShown() const;
    void hideKeyboard();
    QString quickLaunchDisabledMessage() const;
    bool connectorIsActive() const;

    // The rows outlive the model that points at them.
    std::vector<std::unique_ptr<IAppMenuItem>> builtInRows_;
    QList<IAppMenuItem*> builtInList_;
    std::unique_ptr<StaticConnectorMenuItem> connectorRow_;

    AppMenuModel model_;
    QPointer<AppMenuWindow> menuWindow_;
    KeyboardController keyboard_;
    MouseApp mouseApp_;
    FistPullDownGestureDetector pullDown_;
    PitchMappingGestureDetector pointing_;
    IActiveAgentProvider* activeAgentProvider_;
    VezUrezoraUsageReporter* usageReporter_;
};
