/*
 * Runs the quick-launch menu as a cycle driven by two gesture detectors. The pull detector shows
 * the tab, drags the window and ends in finishPull(), which turns pointing on for an open menu and
 * reverses the detector so that the next pull closes it. While pointing is on, pitch moves the
 * highlight and a selection toggles a model row, after which the window's callback closes the
 * menu. The window is made on demand and dropped once hidden, so code that must not create one
 * tests menuWindow_ first. Losing the armband's sync or connection resets the cycle.
 */
#include "apps/AppMenuController.h"

#include "apps/AppMenuWindow.h"
#include "apps/KeyboardWindow.h"
#include "bridge/agents/IActiveAgentProvider.h"
#include "bridge/agents/IVavControlAgent.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/hub/QVav.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/Preferences.h"

namespace {

const QString kControlSection = QStringLiteral("VAV CONTROL");
const QString kApplicationsSection = QStringLiteral("APPLICATIONS");
const QString kConnectorImage = QStringLiteral("assets/app_menu/vav-control-connector.png");

struct WebRow {
    const char* name;
    const char* image;
    const char* address;
};

// The desktop's browser opens these; they are no services of ours.
const WebRow kWebRows[] = {
    {"Netflix", "web-netflix.png", "https://www.netflix.com/"},
    {"YouTube", "web-youtube.png", "https://www.youtube.com/"},
    {"Hulu", "web-hulu.png", "https://www.hulu.com/"},
    {"Facebook", "web-facebook.png", "https://www.facebook.com/"},
    {"Twitter", "web-twitter.png", "https://twitter.com/"},
    {"Pinterest", "web-pinterest.png", "https://www.pinterest.com/"},
    {"Google+", "web-google-plus.png", "https://plus.google.com/"},
    {"Gmail", "web-gmail.png", "https://mail.google.com/"},
    {"Outlook", "web-outlook.png", "https://outlook.live.com/"},
    {"Yahoo Mail", "web-yahoo.png", "https://mail.yahoo.com/"},
    {"Google News", "web-google-news.png", "https://news.google.com/news"},
    {"The Weather Channel", "web-twc.png", "https://weather.com/"},
    {"Google Slides", "web-google-slides.png", "https://docs.google.com/presentation/"},
    {"Prezi", "web-prezi.png", "https://prezi.com/"},
};

bool isLeftArm(const QVav* vav)
{
    return vav != nullptr && vav->arm() == static_cast<uint>(vav::Arm::Left);
}

} // namespace

AppMenuController::AppMenuController(MouseApp mouseApp, IActiveAgentProvider* activeAgentProvider,
                                     VezUrezoraUsageReporter* usageReporter, QObject* parent)
    : ArmbandFollower(parent)
    , keyboard_(usageReporter)
    , mouseApp_(std::move(mouseApp))
    , activeAgentProvider_(activeAgentProvider)
    , usageReporter_(usageReporter)
{
    setVav(ActiveOrvs::instance().preferredVav());
    connect(&ActiveOrvs::instance(), &ActiveOrvs::preferredVavChanged, this, &AppMenuController::setVav);

    connect(&pullDown_, &FistPullDownGestureDetector::fistPullDownGestureStarted, this,
            &AppMenuController::onPullDownStarted);
    connect(&pullDown_, &FistPullDownGestureDetector::fistPullDownGestureUpdated, this,
            &AppMenuController::onPullDownUpdated);
    connect(&pullDown_, &FistPullDownGestureDetector::fistPullDownGestureCompleted, this,
            &AppMenuController::onPullDownCompleted);
    connect(&pullDown_, &FistPullDownGestureDetector::fistPullDownGestureCanStartChanged, this,
            &AppMenuController::onPullDownCanStartChanged);

    // Pitch must not select rows while the menu is closed; finishPull() turns this on once a pull
    // leaves the menu open.
    pointing_.setEnabled(false);
    connect(&pointing_, &PitchMappingGestureDetector::pitchMappingUpdated, this, [this](float mapping) {
        menuWindow()->selectAtPitch(mapping);
    });
    connect(&pointing_, &PitchMappingGestureDetector::absolutePitchMappingUpdated, this, [this](float mapping) {
        menuWindow()->movePointerAtPitch(mapping);
    });
    connect(&pointing_, &PitchMappingGestureDetector::pitchMappingDetectedSelection, this,
            &AppMenuController::onSelection);

    pullDown_.setEnabled(Preferences::instance().enableQuickLaunchMenu());
    connect(&Preferences::instance(), &Preferences::enableQuickLaunchMenuChanged, this,
            &AppMenuController::onQuickLaunchMenuPreferenceChanged);

    buildBuiltInRows();
    // A dismissal does not pass through the model's toggle(), which would refresh the row, so the
    // keyboard row, index 1, is refreshed here.
    connect(&keyboard_, &KeyboardController::keyboardDismissed, this,
            [this] { refreshBuiltInRow(builtInRows_.at(1).get()); });
}

AppMenuController::~AppMenuController()
{
    VavEventDistributor::instance().removeRequester(this);
    if (menuWindow_)
        menuWindow_->deleteLater();
}

// The order is relied on elsewhere: the mouse is row 0, the keyboard row 1, and
// refreshConnectorRow() inserts at 2, ahead of the web pages and at the end of the control
// section.
void AppMenuController::buildBuiltInRows()
{
    auto mouse = std::make_unique<DynamicAppMenuItem>(
        QStringLiteral("Vav Mouse"), QStringLiteral("assets/app_menu/vav-control-mouse.png"), kControlSection);
    mouse->setActivateAction([this] {
        // Calling an empty std::function throws std::bad_function_call, so a hook left unset is
        // skipped.
        if (mouseApp_.setMouseControlEnabled)
            mouseApp_.setMouseControlEnabled(true);
    });
    mouse->setDeactivateAction([this] {
        if (mouseApp_.setMouseControlEnabled)
            mouseApp_.setMouseControlEnabled(false);
    });
    // Asked afresh on each read, so the row follows the mouse app even when it is switched
    // elsewhere.
    mouse->setActiveTest([this] { return mouseControlOn(); });

    auto keyboard = std::make_unique<DynamicAppMenuItem>(
        QStringLiteral("Vav Keyboard"), QStringLiteral("assets/app_menu/vav-control-keyboard.png"), kControlSection);
    keyboard->setActivateAction([this] {
        keyboard_.model().reset();
        keyboard_.window()->showCentered();
    });
    keyboard->setDeactivateAction([this] { hideKeyboard(); });
    keyboard->setActiveTest([this] { return keyboardShown(); });

    builtInRows_.push_back(std::move(mouse));
    builtInRows_.push_back(std::move(keyboard));
    for (const WebRow& row : kWebRows) {
        builtInRows_.push_back(std::make_unique<StaticWebAppMenuItem>(
            QString::fromUtf8(row.name), QStringLiteral("assets/app_menu/") + QString::fromUtf8(row.image),
            kApplicationsSection, QString::fromUtf8(row.address)));
    }
    for (const auto& row : builtInRows_)
        builtInList_.append(row.get());
    model_.setItems(builtInList_);
}

void AppMenuController::refreshBuiltInRow(const IAppMenuItem* item)
{
    // The index comes from the built-in list, not from the model's. The two agree for rows 0 and
    // 1, the ones refreshed this way, since the connector row goes in behind them.
    model_.refreshRow(builtInList_.indexOf(const_cast<IAppMenuItem*>(item)));
}

void AppMenuController::onMouseControlDisabled()
{
    refreshBuiltInRow(builtInRows_.at(0).get());
}

bool AppMenuController::mouseControlOn() const
{
    return mouseApp_.isMouseControlEnabled && mouseApp_.isMouseControlEnabled();
}

bool AppMenuController::keyboardShown() const
{
    KeyboardWindow* window = keyboard_.existingWindow();
    return window != nullptr && window->isVisible();
}

void AppMenuController::hideKeyboard()
{
    if (KeyboardWindow* window = keyboard_.existingWindow())
        window->hide();
}

QString AppMenuController::quickLaunchDisabledMessage() const
{
    if (mouseControlOn())
        return QStringLiteral("DEACTIVATE VAV MOUSE TO USE THIS");
    if (keyboardShown())
        return QStringLiteral("DEACTIVATE VAV KEYBOARD TO USE THIS");
    return QString();
}

// The connector has no switch of its own: it counts as active exactly when mouse control and the
// keyboard are both off, and its activate action gets there by turning both off.
bool AppMenuController::connectorIsActive() const
{
    if (mouseControlOn())
        return false;
    return !keyboardShown();
}

AppMenuWindow* AppMenuController::menuWindow()
{
    if (!menuWindow_) {
        menuWindow_ = new AppMenuWindow(&model_);
        AppMenuWindow* window = menuWindow_.data();
        // The lambda keeps its own pointer, because by the time it runs menuWindow_ may already
        // point to a newer window.
        connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
            if (visible)
                return;
            // Built afresh on the next use, on the screen under the cursor.
            // Forgotten at once: a use before the deferred delete runs must
            // not show the doomed window.
            if (menuWindow_ == window)
                menuWindow_.clear();
            // Cuts the connection, so that a further visibility change before the deferred delete
            // cannot schedule the work again.
            window->disconnect(this);
            window->deleteLater();
        });
        // A window made after the arm synced has missed armSynced, so it takes the arm from the
        // getter.
        if (vav() != nullptr)
            window->setMirrorPoses(isLeftArm(vav()));
    }
    return menuWindow_.data();
}

void AppMenuController::setMirrorPosesFor(QVav* followed)
{
    if (followed != nullptr && menuWindow_)
        menuWindow_->setMirrorPoses(isLeftArm(followed));
}

// Moves everything that listens to an armband over together, so that the gestures, the keyboard
// and the mouse app follow the same one. A null armband leaves the window's mirroring as it was.
void AppMenuController::setVav(QVav* followed)
{
    ArmbandFollower::setVav(followed);
    pullDown_.setVav(followed);
    pointing_.setVav(followed);
    keyboard_.setVav(followed);
    if (mouseApp_.setVav)
        mouseApp_.setVav(followed);
    setMirrorPosesFor(followed);
}

void AppMenuController::connectVavSignals()
{
    QVav* followed = vav();
    storeConnection(connect(followed, &QVav::armUnsynced, this, [this] { closeMenu(); }));
    storeConnection(connect(followed, &QVav::disconnected, this, [this] { closeMenu(); }));
    storeConnection(connect(followed, qOverload<uint64_t, uint, uint, float, uint>(&QVav::armSynced), this,
                                    [this](uint64_t, uint arm) {
        if (menuWindow_)
            menuWindow_->setMirrorPoses(arm == static_cast<uint>(vav::Arm::Left));
    }));
}

void AppMenuController::onPullDownCanStartChanged(bool canStart)
{
    QVav* followed = vav();
    // The detector's word alone is not enough: the arm must also be synced and the armband
    // connected. In every other case, a null armband included, the tab is hidden and the request
    // for events withdrawn.
    const bool show = canStart && followed != nullptr && followed->armSynced() && followed->isConnected();
    if (show) {
        followed->notifyUserAction();
        menuWindow()->showTab();
        VavEventDistributor::instance().addRequester(this);
    } else {
        // Only a window that exists has a tab to hide.
        if (menuWindow_)
            menuWindow_->hideTab();
        VavEventDistributor::instance().removeRequester(this);
    }
    if (usageReporter_ != nullptr && followed != nullptr)
        usageReporter_->reportQuickLaunchMenuTabHintAppearanceChanged(
            followed->macAddressAsString().toStdString(), followed->firmwareVersionAsString().toStdString(), show);
}

void AppMenuController::onPullDownStarted()
{
    const bool opening = !pullDown_.isReversed();
    if (QVav* followed = vav()) {
        followed->notifyUserAction();
        if (usageReporter_ != nullptr)
            usageReporter_->reportQuickLaunchMenuInteractionBegan(followed->macAddressAsString().toStdString(),
                                                                  followed->firmwareVersionAsString().toStdString(),
                                                                  opening);
    }
    // The arm moves during a pull, which pointing would read as pitch and use to change the
    // selection. finishPull() restores pointing if the menu ends up open.
    pointing_.setEnabled(false);
    if (opening)
        refreshConnectorRow();
}

void AppMenuController::onPullDownUpdated(float progress)
{
    menuWindow()->setPullProgress(progress);
}

void AppMenuController::onPullDownCompleted(bool succeeded)
{
    // Read before finishPull(), which overwrites it.
    const bool reversed = pullDown_.isReversed();
    if (QVav* followed = vav()) {
        if (usageReporter_ != nullptr)
            usageReporter_->reportQuickLaunchMenuInteractionCompleted(
                followed->macAddressAsString().toStdString(), followed->firmwareVersionAsString().toStdString(),
                !reversed, succeeded);
    }
    // Open results from an opening pull that succeeded or a closing pull that failed: with
    // succeeded false and reversed true, false != true gives open, and the menu goes back to full
    // progress.
    finishPull(succeeded != reversed);
}

void AppMenuController::finishPull(bool open)
{
    // A closed result does not create a window just to set it to 0; an open one needs the window
    // even if it has gone since.
    if (open || menuWindow_)
        menuWindow()->setPullProgress(open ? 1.0f : 0.0f);
    pointing_.setEnabled(open);
    pullDown_.setIsReversed(open);
    if (!open)
        VavEventDistributor::instance().removeRequester(this);
}

void AppMenuController::onSelection()
{
    // A hidden window reads -1: nothing is chosen there, and none is made.
    if (!menuWindow_)
        return;
    const int row = menuWindow_->currentIndex();
    if (row < 0)
        return;
    // Taken before toggle(), which changes the state that the animation and the report refer to.
    const bool wasActive = model_.isActive(row);
    if (!model_.toggle(row))
        return;
    // Blocks a second selection while the window handles the first; the callback then closes the
    // menu.
    pointing_.setEnabled(false);
    auto done = [this] { closeMenu(); };
    if (wasActive)
        menuWindow()->deactivateSelectedItem(done);
    else
        menuWindow()->activateSelectedItem(done);
    if (usageReporter_ != nullptr && vav() != nullptr)
        usageReporter_->reportQuickLaunchMenuApplicationEnabledStateChanged(
            vav()->macAddressAsString().toStdString(), vav()->firmwareVersionAsString().toStdString(),
            model_.name(row).toStdString(), !wasActive);
}

// Forces the closed state at any stage of a pull. It makes no window, so an unsync with no menu up
// has only the detectors and the request to reset.
void AppMenuController::closeMenu()
{
    if (menuWindow_)
        menuWindow_->setPullProgress(0.0f);
    pointing_.setEnabled(false);
    pullDown_.setIsReversed(false);
    VavEventDistributor::instance().removeRequester(this);
}

void AppMenuController::deactivate()
{
    closeMenu();
}

void AppMenuController::setEnabled(bool enabled)
{
    if (enabled) {
        // Enabling does not override the user: with the preference off, setEnabled(true) leaves
        // the detector disabled.
        pullDown_.setEnabled(Preferences::instance().enableQuickLaunchMenu());
        return;
    }
    pullDown_.setEnabled(false);
    if (menuWindow_)
        menuWindow_->setPullProgress(0.0f);
    pointing_.setEnabled(false);
    pullDown_.setIsReversed(false);
    VavEventDistributor::instance().removeRequester(this);
}

void AppMenuController::onQuickLaunchMenuPreferenceChanged()
{
    const bool enabled = Preferences::instance().enableQuickLaunchMenu();
    if (!enabled) {
        // Both apps can only be reached through the menu.
        if (mouseApp_.setMouseControlEnabled)
            mouseApp_.setMouseControlEnabled(false);
        hideKeyboard();
    }
    setEnabled(enabled);
}

void AppMenuController::refreshConnectorRow()
{
    QList<IAppMenuItem*> list = model_.items();
    // The row at index 2 may be the connector or the first web page; comparing addresses tells
    // which, so a web page is not replaced or removed by mistake.
    const bool existing = list.size() > 2 && connectorRow_ != nullptr && list.at(2) == connectorRow_.get();
    IVavControlAgent* agent = activeAgentProvider_ != nullptr ? activeAgentProvider_->activeAgent() : nullptr;

    // The replaced row goes only after the model has let go of it.
    std::unique_ptr<StaticConnectorMenuItem> retired;
    if (agent == nullptr) {
        if (!existing)
            return;
        list.removeAt(2);
        // Ownership moves to retired, which frees the row on return, after setItems() below has
        // dropped the pointer.
        retired = std::move(connectorRow_);
        model_.setItems(list);
        return;
    }

    // A new row is built even if one exists, because the agent, and so the name, may have changed
    // since the last opening.
    auto row = std::make_unique<StaticConnectorMenuItem>(agent->name(), kConnectorImage, kControlSection);
    row->setActiveTest([this] { return connectorIsActive(); });
    row->setActivateAction([this] {
        if (mouseApp_.setMouseControlEnabled)
            mouseApp_.setMouseControlEnabled(false);
        hideKeyboard();
    });
    row->setDisabledMessageFunction([this] { return quickLaunchDisabledMessage(); });
    if (existing)
        list[2] = row.get();
    else if (list.size() < 2)
        list.append(row.get());
    else
        list.insert(2, row.get());
    // Moving the old row out first matters: assigning straight to connectorRow_ would delete it
    // while the model still holds its pointer.
    retired = std::move(connectorRow_);
    connectorRow_ = std::move(row);
    model_.setItems(list);
}
