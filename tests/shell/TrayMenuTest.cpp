/*
 * Drives the tray menu as a user would and compares what comes out with tables of expected rows.
 * The tests build a TrayMenu from callbacks and a field mode flag, push a TrayMenuState in through
 * update() where the state matters, then trigger or inspect the QAction behind an Item. Most
 * callbacks only write to two lists in the fixture, so an entry's effect can be read back at once.
 * One test leaves out the link callback and uses a real Updater, to see the message boxes the user
 * gets; another gives no callbacks and runs the event loop. Boxes appear and go away through
 * events, so those steps are polled with eventually() before the next one starts.
 */
#include "services/Updater.h"
#include "shell/LinkOpener.h"
#include "shell/TrayMenu.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/UrlRecorder.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QWindow>
#include <QTimer>
#include <QMenu>
#include <QUrl>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace shelltest;
using Item = TrayMenu::Item;

namespace {

// The menu as lines: "-" for a separator, ">" before a submenu's entries
// (indented by two spaces), "[x]" before an enabled entry and "[ ]" before a
// disabled one when `withState`, and "(hidden)" after a hidden one.
QStringList describe(const QMenu* menu, bool withState, const QString& indent = QString())
{
    // Walks the actions in menu order and calls itself for a submenu, whose lines follow directly
    // after their parent's line with two more spaces of indent. With state on, a disabled submenu
    // entry reads "[ ] >Guides"; with state off, the same entry reads ">Guides".
    QStringList lines;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines.append(indent + QStringLiteral("-"));
            // A separator is also a QAction, so without this it would get a second line made from
            // its text and state.
            continue;
        }
        QString line = indent;
        if (withState)
            line += action->isEnabled() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
        if (action->menu() != nullptr)
            line += QStringLiteral(">");
        line += action->text();
        if (!action->isVisible())
            line += QStringLiteral(" (hidden)");
        lines.append(line);
        if (action->menu() != nullptr)
            lines += describe(action->menu(), withState, indent + QStringLiteral("  "));
    }
    return lines;
}

// Keeps the log that the callbacks write to. The callbacks hold a pointer to the fixture, so a
// menu built from logging() must not outlive the test; the tests here keep their menus as locals.
class TrayMenuTest : public ::testing::Test {
protected:
    // Qt allows widgets such as QMenu and QMessageBox only once a QApplication exists, so this has
    // to run ahead of the test bodies.
    void SetUp() override { windowTestApp(); }

    // Callbacks that log what they were asked to do.
    TrayMenuCallbacks logging()
    {
        TrayMenuCallbacks c;
        // Builds one callback per label. The label is kept as a bare pointer, so it has to be a
        // string literal or something else that lives as long as the menu.
        const auto log = [this](const char* what) { return [this, what]() { calls.append(QLatin1String(what)); }; };
        c.showArmbandManager = log("armband manager");
        c.showApplicationManager = log("application manager");
        c.showKeyboardMapper = log("keyboard mapper");
        c.showPreferences = log("preferences");
        c.showDataCollection = log("data collection");
        // The guide's number goes into the log text, so a table row can tell the three guide
        // entries apart: type 2 is logged as "guide 2".
        c.showGuide = [this](int type) { calls.append(QStringLiteral("guide %1").arg(type)); };
        c.showAbout = log("about");
        c.checkForUpdates = log("check for updates");
        c.quit = log("quit");
        // Takes the address in place of a browser. Links go to their own list, so a test can tell
        // a page opened from a callback called.
        c.openUrl = [this](const QUrl& url) { opened.append(url); };
        return c;
    }

    QStringList calls;
    QList<QUrl> opened;
};

TEST_F(TrayMenuTest, EntriesTextsMnemonicsAndOrderWithAndWithoutFieldMode)
{
    // The two status rows are expected as hidden because update() has not been called on the menu
    // yet. They still take up the first two places in the action list.
    const QStringList head = {
        QStringLiteral("Bluetooth adapter not found! (hidden)"),
        QStringLiteral("Vav is ready to use! (hidden)"),
        QStringLiteral("-"),
        QStringLiteral("&Armband Manager..."),
        QStringLiteral("&Application Manager..."),
        QStringLiteral("&Vav Market Beta"),
        QStringLiteral("-"),
        QStringLiteral("&Keyboard Mapper..."),
        QStringLiteral("Preferences..."),
    };
    const QStringList tail = {
        QStringLiteral("-"),
        QStringLiteral(">Guides"),
        QStringLiteral("  Getting Started..."),
        QStringLiteral("  Vav Mouse and Keyboard..."),
        QStringLiteral("  Vav for Presentations..."),
        QStringLiteral("  Connectors How-to"),
        QStringLiteral("  Keyboard Mapper How-to"),
        QStringLiteral("  Media Control How-to"),
        QStringLiteral("  Armband Manager How-to"),
        QStringLiteral("&Vav Support"),
        QStringLiteral("-"),
        QStringLiteral("&About Vez Urezora"),
        QStringLiteral("Check for Updates..."),
        QStringLiteral("-"),
        QStringLiteral("&Quit"),
    };
    for (const bool fieldMode : {false, true}) {
        SCOPED_TRACE(fieldMode ? "field mode" : "no field mode");
        TrayMenu menu(logging(), fieldMode);
        QStringList expected = head;
        // The extra entry belongs right after Preferences, before the separator that starts the
        // tail, so the expected list is put together in three steps.
        if (fieldMode)
            expected.append(QStringLiteral("Gesture Data Collection..."));
        expected += tail;
        EXPECT_EQ(describe(menu.menu(), false), expected);
        // Without field mode action() gives null for this item, not a hidden entry. Code that
        // looks it up has to know the mode first, as the enable state test does.
        EXPECT_EQ(menu.action(Item::DataCollection) != nullptr, fieldMode);
        // Quit has no keyboard shortcut; the status rows carry their icons.
        EXPECT_TRUE(menu.action(Item::Quit)->shortcut().isEmpty());
        for (const Item row : {Item::AdapterMissing, Item::Ready}) {
            EXPECT_FALSE(menu.action(row)->icon().isNull());
            EXPECT_TRUE(menu.action(row)->isIconVisibleInMenu());
            EXPECT_FALSE(menu.action(row)->isEnabled());
        }
    }
}

TEST_F(TrayMenuTest, EachEntryDoesWhatItSays)
{
    const QString query = QStringLiteral("?utm_source=vezurezoramenu&utm_medium=vezurezoramenu&utm_campaign=vezurezora");
    // Each row has either a call or a page, and the null one means that nothing of that kind may
    // happen. The guide numbers do not follow the menu's order: the mouse and keyboard guide comes
    // second in the menu but is type 2, and the presentations guide is type 1.
    const struct {
        Item item;
        const char* call;
        const char* page; // path of the opened page, with the menu query after it
    } rows[] = {
        {Item::ArmbandManager, "armband manager", nullptr},
        {Item::ApplicationManager, "application manager", nullptr},
        {Item::Market, nullptr, "/"},
        {Item::KeyboardMapper, "keyboard mapper", nullptr},
        {Item::Preferences, "preferences", nullptr},
        {Item::DataCollection, "data collection", nullptr},
        {Item::GettingStartedGuide, "guide 0", nullptr},
        {Item::MouseAndKeyboardGuide, "guide 2", nullptr},
        {Item::PresentationsGuide, "guide 1", nullptr},
        {Item::ConnectorsHowTo, nullptr, "/r/Vav_Connectors"},
        {Item::KeyboardMapperHowTo, nullptr, "/r/Keyboard_Mapper"},
        {Item::MediaControlHowTo, nullptr, "/r/Media_Controls"},
        {Item::ArmbandManagerHowTo, nullptr, "/r/Armband_Manager"},
        {Item::Support, nullptr, "/hc/en-us/"},
        {Item::About, "about", nullptr},
        {Item::CheckForUpdates, "check for updates", nullptr},
        {Item::Quit, "quit", nullptr},
    };
    // Field mode is on so that the data collection row has an action; without it the lookup in the
    // loop would yield null.
    TrayMenu menu(logging(), true);
    QStringList hosts;
    for (const auto& row : rows) {
        SCOPED_TRACE(menu.action(row.item)->text().toStdString());
        calls.clear();
        opened.clear();
        menu.action(row.item)->trigger();
        // Comparing the whole list also catches an entry that calls two things or calls one twice.
        // For a page row the expected list is empty.
        EXPECT_EQ(calls, row.call ? QStringList{QLatin1String(row.call)} : QStringList());
        if (row.page == nullptr) {
            EXPECT_TRUE(opened.isEmpty());
            continue;
        }
        // This has to stop the test on failure, because front() on an empty list is undefined.
        ASSERT_EQ(opened.size(), 1);
        const QUrl url = opened.front();
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_TRUE(url.host().endsWith(QLatin1String(".invalid"))) << url.toString().toStdString();
        EXPECT_EQ(url.path(), QLatin1String(row.page));
        // QUrl::query() leaves out the leading question mark, so it is put back before comparing
        // with the full text.
        EXPECT_EQ(QLatin1Char('?') + url.query(), query);
        hosts.append(url.host());
    }
    // The store, the help pages and the support pages are three sites.
    hosts.removeDuplicates();
    // Six rows open a page. With duplicates removed, their hosts must come down to exactly three.
    EXPECT_EQ(hosts.size(), 3) << hosts.join(' ').toStdString();
    // The status rows do nothing.
    calls.clear();
    menu.action(Item::AdapterMissing)->trigger();
    menu.action(Item::Ready)->trigger();
    EXPECT_TRUE(calls.isEmpty());
}

// Sets environment variables for its lifetime (a null value unsets one), and
// puts back what was there.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<const char*, const char*>>& values)
    {
        for (const auto& [name, value] : values) {
            // Whether the variable was set is saved apart from its value, because qgetenv() gives
            // an empty array both for an unset variable and for one set to nothing. List a name
            // only once: a second entry would save the value just written by the first.
            saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }
    ~ScopedEnvironment()
    {
        for (const Saved& s : saved_) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

private:
    // The name is not copied, so the string passed in has to outlive the scope object.
    struct Saved {
        const char* name;
        bool set;
        QByteArray value;
    };
    std::vector<Saved> saved_;
};

bool shownOnScreen(const QWidget* box)
{
    // isVisible() turns true as soon as show() is called, while isExposed() waits for the window
    // system to put the window on screen, which a screenshot needs. Null counts as not shown, so
    // this can be polled before the box exists.
    return box != nullptr && box->isVisible() && box->windowHandle() != nullptr && box->windowHandle()->isExposed();
}

// The menu's pages are on the maker's sites, whose addresses are placeholders
// in this build, and without VAV_CONNECT_SERVICES_URL there is no update
// service: instead of nothing, a box says so (with the page's address). A
// page that no browser opens shows its address in the box too.
TEST_F(TrayMenuTest, PagesAndTheUpdateCheckThatLeadNowhereSaySoInABox)
{
    // Comes before the updater, so the variable is unset both while the updater is built and when
    // the check runs.
    ScopedEnvironment noServices({{"VAV_CONNECT_SERVICES_URL", nullptr}});
    // The program's own updater: the appcast checker on the services' feed.
    Updater updater(nullptr);
    TrayMenuCallbacks callbacks = logging();
    // With no link callback the menu has to handle the page itself, and that path ends in the box
    // polled below.
    callbacks.openUrl = nullptr;
    // The updater is captured by reference. It is declared before the menu and so is destroyed
    // after it.
    callbacks.checkForUpdates = [&updater] { updater.checkForUpdatesWithUi(); };
    TrayMenu menu(std::move(callbacks), false);

    {
        // Lives only for this block, and its list must still be empty at the end: an address that
        // leads nowhere gets a box and is not passed to a browser as well.
        vavtest::UrlRecorder browser;
        const struct {
            Item item;
            const char* page;
        } pages[] = {
            {Item::Market, "/"},
            {Item::ConnectorsHowTo, "/r/Vav_Connectors"},
            {Item::Support, "/hc/en-us/"},
        };
        for (const auto& page : pages) {
            SCOPED_TRACE(page.page);
            menu.action(page.item)->trigger();
            ASSERT_TRUE(eventually([] { return shownOnScreen(openLinkBox()); }));
            const QString text = openLinkBox()->text();
            // Matches from the end of the host name onwards, so the test does not depend on the
            // hosts themselves. The path is followed directly by menuQuery(), which therefore has
            // to bring its own question mark.
            const QString address = QStringLiteral(".invalid%1%2").arg(QLatin1String(page.page), TrayMenu::menuQuery());
            EXPECT_TRUE(text.contains(address)) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("placeholder"))) << text.toStdString();
            if (page.item == Item::Support) {
                screenshot(*openLinkBox(), QStringLiteral("tray-placeholder-page-box"),
                           [](const QImage& image) { return distinctColours(image) >= 4; });
            }
            openLinkBox()->close();
            // Without this wait the next round could find the old box still open and check its
            // text against the wrong page.
            ASSERT_TRUE(eventually([] { return openLinkBox() == nullptr; }));
        }
        EXPECT_TRUE(browser.urls.isEmpty()) << browser.texts().join(' ').toStdString();
    }

    menu.action(Item::CheckForUpdates)->trigger();
    ASSERT_TRUE(eventually([&] { return shownOnScreen(updater.openBox()); }));
    QMessageBox* box = updater.openBox();
    EXPECT_EQ(box->text(), QStringLiteral("Unable to check for updates"));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("No update service is set up")))
        << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("VAV_CONNECT_SERVICES_URL")))
        << box->informativeText().toStdString();
    screenshot(*box, QStringLiteral("update-check-without-service-box"),
               [](const QImage& image) { return distinctColours(image) >= 4; });
    box->close();
    // The box pointer must not be used after this point; only openBox() can tell that the box is
    // gone.
    ASSERT_TRUE(eventually([&] { return updater.openBox() == nullptr; }));

    // No browser and nothing to start one with.
    QTemporaryDir emptyPath;
    ASSERT_TRUE(emptyPath.isValid());
    const QByteArray pathBytes = QFile::encodeName(emptyPath.path());
    // PATH points to an empty directory, so a program looked up by name cannot be found, and the
    // two variables that could name a browser are unset. Being declared last, this puts the
    // environment back before the directory is removed.
    ScopedEnvironment noBrowser({{"PATH", pathBytes.constData()}, {"BROWSER", nullptr}, {"DEFAULT_BROWSER", nullptr}});
    // The ampersand is there on purpose: the box's text must hold the address as written, not with
    // the character escaped.
    const QString address = QStringLiteral("https://pages.example.test/help?a=1&b=2");
    openLink(QUrl(address));
    ASSERT_TRUE(eventually([] { return shownOnScreen(openLinkBox()); }));
    EXPECT_TRUE(openLinkBox()->text().contains(address)) << openLinkBox()->text().toStdString();
    EXPECT_TRUE(openLinkBox()->text().contains(QStringLiteral("No web browser"))) << openLinkBox()->text().toStdString();
    screenshot(*openLinkBox(), QStringLiteral("no-browser-link-box"),
               [](const QImage& image) { return distinctColours(image) >= 4; });
    openLinkBox()->close();
    EXPECT_TRUE(eventually([] { return openLinkBox() == nullptr; }));
}

TEST_F(TrayMenuTest, WithoutCallbacksQuitEndsTheEventLoop)
{
    TrayMenu menu(TrayMenuCallbacks(), false);
    // Queued rather than triggered here, because a quit before exec() has started has no effect on
    // the loop that starts later.
    QTimer::singleShot(0, menu.action(Item::Quit), &QAction::trigger);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    bool timedOut = false;
    // Ends the loop with code 2 after 20 seconds if Quit does not, so a broken Quit fails the test
    // instead of hanging it. The code also keeps the two endings apart, as quit() makes exec()
    // return 0.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(2);
    });
    watchdog.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
}

// blocked x preferred armband x paired armbands x field mode. Entries not in
// the last four columns are always enabled unless blocked; blocked leaves
// About, Vav Support and Quit alone enabled.
TEST_F(TrayMenuTest, EnableStateFollowsBlockedPreferredPairedAndFieldMode)
{
    // All 16 combinations of the four inputs. Among the unblocked rows, the mouse and presentation
    // guides need a preferred armband, and data collection needs field mode as well. Getting
    // Started is off in just one case, when armbands are paired but none is preferred: {false,
    // false, true, false} gives false, while the row with nothing paired gives true.
    const struct {
        bool blocked, preferred, paired, field;
        bool dataCollection, gettingStarted, mouseGuide, presentationGuide;
    } rows[] = {
        // not blocked
        {false, false, false, false, false, true, false, false},
        {false, false, true, false, false, false, false, false},
        {false, true, false, false, false, true, true, true},
        {false, true, true, false, false, true, true, true},
        {false, false, false, true, false, true, false, false},
        {false, false, true, true, false, false, false, false},
        {false, true, false, true, true, true, true, true},
        {false, true, true, true, true, true, true, true},
        // blocked: the armband state does not matter
        {true, false, false, false, false, false, false, false},
        {true, false, true, false, false, false, false, false},
        {true, true, false, false, false, false, false, false},
        {true, true, true, false, false, false, false, false},
        {true, false, false, true, false, false, false, false},
        {true, false, true, true, false, false, false, false},
        {true, true, false, true, false, false, false, false},
        {true, true, true, true, false, false, false, false},
    };
    const Item alwaysUnlessBlocked[] = {
        Item::ArmbandManager, Item::ApplicationManager, Item::Market, Item::KeyboardMapper, Item::Preferences,
        Item::ConnectorsHowTo, Item::KeyboardMapperHowTo, Item::MediaControlHowTo, Item::ArmbandManagerHowTo,
        Item::CheckForUpdates,
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "blocked " << row.blocked << " preferred " << row.preferred << " paired "
                                        << row.paired << " field " << row.field);
        TrayMenu menu(logging(), row.field);
        // From the opposite state first: update must set every entry, not
        // only those that change from the initial state.
        TrayMenuState opposite;
        // For the row with all inputs false, this first update blocks the menu with both armband
        // flags set. The second update then has to enable the ordinary entries again, so one that
        // only ever disables would fail here.
        opposite.blocked = !row.blocked;
        opposite.hasPreferredArmband = !row.preferred;
        opposite.hasPairedArmbands = !row.paired;
        menu.update(opposite);

        TrayMenuState state;
        state.blocked = row.blocked;
        state.hasPreferredArmband = row.preferred;
        state.hasPairedArmbands = row.paired;
        state.hostConnected = true;
        menu.update(state);

        // The action is null without field mode, so it may only be looked up in these rows. The
        // table's value is false in the others.
        if (row.field) {
            EXPECT_EQ(menu.action(Item::DataCollection)->isEnabled(), row.dataCollection);
        }
        EXPECT_EQ(menu.action(Item::GettingStartedGuide)->isEnabled(), row.gettingStarted);
        EXPECT_EQ(menu.action(Item::MouseAndKeyboardGuide)->isEnabled(), row.mouseGuide);
        EXPECT_EQ(menu.action(Item::PresentationsGuide)->isEnabled(), row.presentationGuide);
        for (const Item item : alwaysUnlessBlocked)
            EXPECT_EQ(menu.action(item)->isEnabled(), !row.blocked) << menu.action(item)->text().toStdString();
        for (const Item item : {Item::About, Item::Support, Item::Quit})
            EXPECT_TRUE(menu.action(item)->isEnabled()) << menu.action(item)->text().toStdString();
        // The submenu is disabled entry by entry, never as a whole.
        EXPECT_TRUE(menu.action(Item::GettingStartedGuide)->parentWidget()->isEnabled());
        // Looks at the top level only, where the entry that opens a submenu has to stay enabled
        // even in the blocked rows, or the user could not open it.
        for (QAction* entry : menu.menu()->actions()) {
            if (entry->menu() != nullptr) {
                EXPECT_TRUE(entry->isEnabled());
            }
        }
        EXPECT_FALSE(menu.action(Item::AdapterMissing)->isEnabled());
        EXPECT_FALSE(menu.action(Item::Ready)->isEnabled());
    }
}

TEST_F(TrayMenuTest, StatusRowsFollowHostConnectionAndActivityAndStayDisabled)
{
    // The two rows are independent: the missing adapter row shows when the host is not connected,
    // and the ready row follows activity alone. Both show at once for {false, true, false}, and
    // blocking, as in the last row, changes neither.
    const struct {
        bool hostConnected, active, blocked;
        bool missingShown, readyShown;
    } rows[] = {
        {false, false, false, true, false},
        {true, false, false, false, false},
        {true, true, false, false, true},
        {false, true, false, true, true},
        {false, true, true, true, true},
    };
    // One menu serves all the rows, so update() must hide a row again as well as show it: the
    // adapter row shown by the first state has to be gone after the second.
    TrayMenu menu(logging(), false);
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "host " << row.hostConnected << " active " << row.active << " blocked "
                                        << row.blocked);
        TrayMenuState state;
        state.hostConnected = row.hostConnected;
        state.active = row.active;
        state.blocked = row.blocked;
        menu.update(state);
        EXPECT_EQ(menu.action(Item::AdapterMissing)->isVisible(), row.missingShown);
        EXPECT_EQ(menu.action(Item::Ready)->isVisible(), row.readyShown);
        EXPECT_FALSE(menu.action(Item::AdapterMissing)->isEnabled());
        EXPECT_FALSE(menu.action(Item::Ready)->isEnabled());
    }
}

TEST_F(TrayMenuTest, SetMenuEnabledRecursesIntoSubmenusOfAnyMenu)
{
    // Two levels of submenu, so that a version which only handles the first level leaves "deepest"
    // unchanged and fails.
    QMenu top;
    QAction* plain = top.addAction(QStringLiteral("plain"));
    QMenu* sub = top.addMenu(QStringLiteral("sub"));
    QAction* inner = sub->addAction(QStringLiteral("inner"));
    QMenu* deeper = sub->addMenu(QStringLiteral("deeper"));
    QAction* deepest = deeper->addAction(QStringLiteral("deepest"));

    TrayMenu::setMenuEnabled(&top, false);
    EXPECT_FALSE(plain->isEnabled());
    EXPECT_FALSE(inner->isEnabled());
    EXPECT_FALSE(deepest->isEnabled());
    // Disabling reaches the leaves but leaves the entries that open submenus enabled, so the user
    // can still open them and see the greyed entries.
    EXPECT_TRUE(sub->menuAction()->isEnabled());
    EXPECT_TRUE(deeper->menuAction()->isEnabled());

    TrayMenu::setMenuEnabled(&top, true);
    EXPECT_TRUE(plain->isEnabled());
    EXPECT_TRUE(inner->isEnabled());
    EXPECT_TRUE(deepest->isEnabled());
    TrayMenu::setMenuEnabled(nullptr, true); // nothing to do, no crash
}

} // namespace
