/*
 * Builds the tray's context menu once and afterwards only switches its entries on, off or out of
 * sight. The constructor ties the clickable entries to callbacks or web addresses and files their
 * actions in an array indexed by Item. Just before the menu shows, it pulls a fresh state from the
 * source, applies it through update() and then emits its own signal. Clicks travel the other way,
 * through the callbacks to whoever built the menu, with a fallback for quitting and for opening
 * links.
 */
#include "shell/TrayMenu.h"

#include "shell/LinkOpener.h"
#include "shell/TrayResources.h"
#include "shell/WebPages.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QUrl>

#include <utility>

TrayMenu::TrayMenu(TrayMenuCallbacks callbacks, bool fieldMode, std::function<TrayMenuState()> stateSource,
                   QObject* parent)
    : QObject(parent), callbacks_(std::move(callbacks)), stateSource_(std::move(stateSource)),
      menu_(std::make_unique<QMenu>())
{
    initTrayResources();
    QMenu* menu = menu_.get();
    // Wraps a copy of the callback, so an empty one still gives a callable that does nothing when
    // clicked. The callers below pass callbacks_, the member, because the constructor's parameter
    // has already been moved from.
    const auto call = [](const std::function<void()>& f) {
        return [f]() {
            if (f)
                f();
        };
    };
    const auto guide = [this](int contentType) {
        return [this, contentType]() {
            if (callbacks_.showGuide)
                callbacks_.showGuide(contentType);
        };
    };
    // The address is captured by value: the callers pass temporaries, which are gone long before
    // the click.
    const auto page = [this](QString address) { return [this, address]() { openMenuUrl(address); }; };

    // The two status rows only inform: they are never enabled.
    QAction* missing = addEntry(menu, Item::AdapterMissing, QStringLiteral("Bluetooth adapter not found!"), nullptr);
    missing->setIcon(QIcon(QStringLiteral(":/assets/icons/exclamation.png")));
    QAction* ready = addEntry(menu, Item::Ready, QStringLiteral("Vav is ready to use!"), nullptr);
    ready->setIcon(QIcon(QStringLiteral(":/assets/icons/active-icon.png")));
    for (QAction* row : {missing, ready}) {
        row->setIconVisibleInMenu(true);
        row->setEnabled(false);
        row->setVisible(false);
    }
    menu->addSeparator();

    addEntry(menu, Item::ArmbandManager, QStringLiteral("&Armband Manager..."), call(callbacks_.showArmbandManager));
    addEntry(menu, Item::ApplicationManager, QStringLiteral("&Application Manager..."),
             call(callbacks_.showApplicationManager));
    addEntry(menu, Item::Market, QStringLiteral("&Vav Market Beta"), page(webpages::appStoreSite() + "/"));
    menu->addSeparator();

    addEntry(menu, Item::KeyboardMapper, QStringLiteral("&Keyboard Mapper..."), call(callbacks_.showKeyboardMapper));
    addEntry(menu, Item::Preferences, QStringLiteral("Preferences..."), call(callbacks_.showPreferences));
    // Outside field mode this slot of actions_ stays null, which is why update() tests the action
    // before it enables anything.
    if (fieldMode)
        addEntry(menu, Item::DataCollection, QStringLiteral("Gesture Data Collection..."),
                 call(callbacks_.showDataCollection));
    menu->addSeparator();

    QMenu* guides = menu->addMenu(QStringLiteral("Guides"));
    addEntry(guides, Item::GettingStartedGuide, QStringLiteral("Getting Started..."), guide(0));
    // The numbers are content types, not positions: the second guide in the menu is type 2 and the
    // third is type 1.
    addEntry(guides, Item::MouseAndKeyboardGuide, QStringLiteral("Vav Mouse and Keyboard..."), guide(2));
    addEntry(guides, Item::PresentationsGuide, QStringLiteral("Vav for Presentations..."), guide(1));
    addEntry(guides, Item::ConnectorsHowTo, QStringLiteral("Connectors How-to"),
             page(webpages::makerSite() + "/r/Vav_Connectors"));
    addEntry(guides, Item::KeyboardMapperHowTo, QStringLiteral("Keyboard Mapper How-to"),
             page(webpages::makerSite() + "/r/Keyboard_Mapper"));
    addEntry(guides, Item::MediaControlHowTo, QStringLiteral("Media Control How-to"),
             page(webpages::makerSite() + "/r/Media_Controls"));
    addEntry(guides, Item::ArmbandManagerHowTo, QStringLiteral("Armband Manager How-to"),
             page(webpages::makerSite() + "/r/Armband_Manager"));
    addEntry(menu, Item::Support, QStringLiteral("&Vav Support"), page(webpages::supportSite() + "/hc/en-us/"));
    menu->addSeparator();

    addEntry(menu, Item::About, QStringLiteral("&About %1").arg(QCoreApplication::applicationName()),
             call(callbacks_.showAbout));
    addEntry(menu, Item::CheckForUpdates, QStringLiteral("Check for Updates..."), call(callbacks_.checkForUpdates));
    menu->addSeparator();

    // Quit gets no keyboard shortcut: the menu belongs to the whole desktop.
    addEntry(menu, Item::Quit, QStringLiteral("&Quit"), [this]() {
        if (callbacks_.quit)
            callbacks_.quit();
        else
            QCoreApplication::quit();
    });

    // The state is applied before the signal goes out, so listeners find the entries already up to
    // date.
    connect(menu, &QMenu::aboutToShow, this, [this]() {
        refresh();
        Q_EMIT aboutToShow();
    });
}

// Defined here, where QMenu is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete the menu.
TrayMenu::~TrayMenu() = default;

QMenu* TrayMenu::menu() const
{
    return menu_.get();
}

QAction* TrayMenu::action(Item item) const
{
    return actions_[static_cast<int>(item)];
}

// An empty onTriggered makes no connection, as for the two status rows. The QMenu owns the new
// action; actions_ only watches it through a QPointer. Using an Item twice would overwrite the
// earlier entry's slot.
QAction* TrayMenu::addEntry(QMenu* menu, Item item, const QString& text, std::function<void()> onTriggered)
{
    QAction* action = menu->addAction(text);
    if (onTriggered)
        connect(action, &QAction::triggered, this, std::move(onTriggered));
    actions_[static_cast<int>(item)] = action;
    return action;
}

// The query is joined on as plain text, so the page address must not bring a "?" or "#" of its
// own. The support page, for example, becomes ".../hc/en-us/?utm_source=...".
void TrayMenu::openMenuUrl(const QString& pageAddress) const
{
    const QUrl url(pageAddress + menuQuery());
    if (callbacks_.openUrl)
        callbacks_.openUrl(url);
    else
        openLink(url);
}

QString TrayMenu::menuQuery()
{
    return QStringLiteral("?utm_source=vezurezoramenu&utm_medium=vezurezoramenu&utm_campaign=vezurezora");
}

// A submenu's own entry keeps its state, so "Guides" can still be unfolded while the menu is
// blocked, with its entries greyed out.
void TrayMenu::setMenuEnabled(QMenu* menu, bool enabled)
{
    if (menu == nullptr)
        return;
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr)
            setMenuEnabled(action->menu(), enabled);
        else
            action->setEnabled(enabled);
    }
}

void TrayMenu::refresh()
{
    if (stateSource_)
        update(stateSource_());
}

void TrayMenu::update(const TrayMenuState& state)
{
    // This pass must come first, because it overwrites the state of the status rows and guides
    // too. The steps below then correct single entries: unblocked, they take back what needs an
    // armband; blocked, they give back the few that stay usable.
    setMenuEnabled(menu_.get(), !state.blocked);

    const auto set = [this](Item item, bool enabled) {
        if (QAction* a = action(item))
            a->setEnabled(enabled);
    };
    // Status rows: shown as the state says, never enabled.
    action(Item::AdapterMissing)->setVisible(!state.hostConnected);
    set(Item::AdapterMissing, false);
    action(Item::Ready)->setVisible(state.active);
    set(Item::Ready, false);

    if (!state.blocked) {
        // The getting-started guide is also offered to someone who has paired nothing yet. With no
        // preferred armband and none paired it is enabled; with one paired but none preferred it
        // is disabled, like the other two guides.
        const bool hasArmband = state.hasPreferredArmband;
        set(Item::DataCollection, hasArmband);
        set(Item::GettingStartedGuide, hasArmband || !state.hasPairedArmbands);
        set(Item::MouseAndKeyboardGuide, hasArmband);
        set(Item::PresentationsGuide, hasArmband);
    } else {
        // A guide or the data-collection window has the user's attention; the
        // way out and the help stay open.
        set(Item::About, true);
        set(Item::Support, true);
        set(Item::Quit, true);
    }
}
