#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QUrl;

// What the tray menu's enable state and its two status rows depend on. The
// application object fills it from its windows, the hub and the registry.
struct TrayMenuState {
    // A guide window is open whose page is not "completed", or the
    // data-collection window is open: only About, Vav Support and Quit stay
    // enabled.
    bool blocked = false;
    // The hub's last host connection report: false shows "Bluetooth adapter
    // not found!".
    bool hostConnected = false;
    // The activity tracker's last report: true shows "Vav is ready to use!".
    bool active = false;
    // The registry has a preferred armband.
    bool hasPreferredArmband = false;
    // The store has at least one paired armband.
    bool hasPairedArmbands = false;
};

// What the menu's entries do. An empty callback leaves its entry inert.
struct TrayMenuCallbacks {
    std::function<void()> showArmbandManager;
    std::function<void()> showApplicationManager;
    std::function<void()> showKeyboardMapper;
    std::function<void()> showPreferences;
    std::function<void()> showDataCollection;
    // Content type of the guide: 0 getting started, 1 presentations, 2 mouse
    // and keyboard.
    std::function<void(int contentType)> showGuide;
    std::function<void()> showAbout;
    std::function<void()> checkForUpdates;
    // Empty: QCoreApplication::quit.
    std::function<void()> quit;
    // The web pages of the menu. Empty: openLink (LinkOpener.h).
    std::function<void(const QUrl&)> openUrl;
};

// The tray icon's context menu: its entries, their order and mnemonics, and
// their enable state. It owns the QMenu; deleting the TrayMenu deletes the
// menu, so the owner decides when it goes (before the application object's
// members, with the tray icon). Main thread only.
class TrayMenu : public QObject {
    Q_OBJECT

public:
    // Every entry, top to bottom (separators and the "Guides" submenu's own
    // entry left out).
    enum class Item {
        AdapterMissing,
        Ready,
        ArmbandManager,
        ApplicationManager,
        Market,
        KeyboardMapper,
        Preferences,
        DataCollection,
        GettingStartedGuide,
        MouseAndKeyboardGuide,
        PresentationsGuide,
        ConnectorsHowTo,
        KeyboardMapperHowTo,
        MediaControlHowTo,
        ArmbandManagerHowTo,
        Support,
        About,
        CheckForUpdates,
        Quit,
    };

    // fieldMode: whether "Gesture Data Collection..." exists (the program
    // passes whether VAV_CONNECT_FIELD_MODE is set at start-up). stateSource,
    // when given, is read each time the menu is about to show, so the enable
    // state never lags behind a window that opened since.
    TrayMenu(TrayMenuCallbacks callbacks, bool fieldMode, std::function<TrayMenuState()> stateSource = nullptr,
             QObject* parent = nullptr);
    ~TrayMenu() override;

    QMenu* menu() const;
    // The entry's action; nullptr for DataCollection outside field mode.
    QAction* action(Item item) const;

    // Applies the enable and visibility rules to the whole menu.
    void update(const TrayMenuState& state);
    // update() with the state source's current state; nothing without one.
    void refresh();

    // Enables or disables every action of `menu`, recursing into submenus
    // instead of changing a submenu's own entry.
    static void setMenuEnabled(QMenu* menu, bool enabled);

    // The query every web page of the menu carries, appended as text.
    static QString menuQuery();

Q_SIGNALS:
    // The menu is about to show (after refresh()).
    void aboutToShow();

private:
    QAction* addEntry(QMenu* menu, Item item, const QString& text, std::function<void()> onTriggered);
    void openMenuUrl(const QString& pageAddress) const;

    TrayMenuCallbacks callbacks_;
    std::function<TrayMenuState()> stateSource_;
    std::unique_ptr<QMenu> menu_;
    QPointer<QAction> actions_[static_cast<int>(Item::Quit) + 1];
};
