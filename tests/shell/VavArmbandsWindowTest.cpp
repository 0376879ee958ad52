// The armband manager window on a real hub over the simulated dongle with two
// armbands, in the window harness: what it shows, the jumps into its tabs,
// the actions its controls start reaching the armbands and the store, and a
// firmware update from its firmware tab onto a bootloader drive that a
// bootloader simulator watches.

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "bridge/services/ITrayNotifier.h"
#include "datacollection/Trainer.h"
#include "datacollection/VavEventHandler.h"
#include "usage/Reporter.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "hub/training/HttpPoster.h"
#include "shell/IVavArmbandsWindowHost.h"
#include "shell/VavArmbandsWindow.h"
#include "shell/VavArmbandsWindowWrapper.h"
#include "shell/VavListModel.h"
#include "services/FirmwareUpdater.h"
#include "services/PairedOrvs.h"
#include "services/UsbDetector.h"
#include "services/VersionMonitor.h"
#include "bridge/hub/VavValueText.h"
#include "services/platform/FixedUsbDriveLocator.h"
#include "tests/shell/support/AppArmbandEvents.h"
#include "tests/shell/support/BootloaderDrive.h"
#include "tests/shell/support/QuickItems.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/tools/support/SimulatedDongle.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace shelltest;
using vavtest::BootloaderDrive;
using vavtest::BootloaderSimulator;
using vavtest::SimulatedDongle;
using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(60s);

// A small valid image of the newest firmware in the cache, 1.6.0.2; the
// armbands run 1.5.19.2.
const QByteArray kImage = ":0400000001020304F2\r\n:00000001FF\r\n";

// Stands in for the application around the window. It has no gesture overlay to offer, and it
// counts requests for the guide so that a test can tell one hand-over from none or several.
class RecordingHost : public IVavArmbandsWindowHost {
public:
    GestureOverlay* gestureOverlay() override { return nullptr; }
    void showGettingStartedGuide() override { ++guidesShown; }
    int guidesShown = 0;
};

class SilentNotifier : public ITrayNotifier {
public:
    void showNotification(int, const QString&, const QString&, const QString&, const QString&) override {}
};

// Gives lower-case hex pairs separated by spaces, the form in which the simulator's lines carry
// bytes: "Vav" becomes "56 61 76".
QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// Builds the whole chain for each test, with both armbands attached before the window is created.
// Tests act on the window through the names of its QML items and look for the effect in the items'
// properties, in the simulator's lines and in the PairedOrvs store. The register behind orvs is a
// singleton that outlives a test, so TearDown has to empty it.
class VavArmbandsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windowTestApp();
        // Settings left by an earlier test must not carry over, since the tests count on exactly
        // two paired armbands.
        QSettings().clear();
        ASSERT_TRUE(QDir().mkpath(cache()) && QDir().mkpath(builtIn()));
        // The image is on disk before the VersionMonitor is created over the same directory. Its
        // file name carries the version that the tests expect to be offered.
        QFile image(cache() + QStringLiteral("1.6.0.2.hex"));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(kImage);
        image.close();
        // The services address points at this local server, which is told to answer 500, so the
        // firmware on offer comes from the cached file and not from the network.
        server.command("answer 500");
        monitor = std::make_unique<VersionMonitor>(&notifier, cache(), builtIn(), 5s);

        // Both armbands report a version older than the cached image, otherwise the firmware tab
        // would have no update to offer.
        dongle = std::make_unique<SimulatedDongle>(std::vector<std::string>{
            "--armbands", "2", "--fault", "armband-firmware=1.5.19.2", "--fault", "unlock-ms=600000"});
        hub = std::make_unique<QHub>();
        handler = std::make_unique<VavEventHandler>(&usage, monitor.get(), nullptr);
        // Connected before the dongle is reached, so that the handler hears of the armbands from
        // the start. It keeps the register that the wait below reads.
        connectArmbandEvents(*hub, *handler);
        ASSERT_TRUE(vavtest::reachDongle(*dongle, *hub, kWait));
        trainer = std::make_unique<Trainer>(nullptr, interpreter, *hub, orvs);

        // Both armbands paired and connected before the window opens.
        for (std::size_t i = 0; i < 2; ++i) {
            macs.push_back(dongle->armbandAddress(i));
            hub->attachByMacAddress(macs.back());
            // Each armband is awaited before the next is attached, which fixes the pairing order.
            // The event loop runs during the wait, so the connection can complete.
            ASSERT_TRUE(eventually(
                [&] {
                    QVav* vav = orvs.vavForMacAddress(macs.back());
                    return vav && vav->isConnected();
                },
                kWait))
                << "armband " << i;
        }
        // Compares order as well as content: the tests take row 0 for macs[0] and row 1 for
        // macs[1].
        ASSERT_EQ(PairedOrvs::instance().macAddresses(), macs);

        window = std::make_unique<VavArmbandsWindow>(host, *hub, detector, monitor.get(), *trainer, orvs);
    }

    void TearDown() override
    {
        // The reverse of the order of creation: the window was given the trainer and the hub, and
        // the trainer was given the hub, so each goes before what it may still use. The dongle and
        // the monitor live on until the fixture's members are destroyed.
        window.reset();
        trainer.reset();
        handler.reset();
        hub.reset();
        orvs.clear();
        // Objects released with deleteLater are destroyed here, while the fixture's remaining
        // members still exist, instead of waiting for an event loop in a later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QSettings().clear();
    }

    QString cache() const { return root.path() + QStringLiteral("/cache/"); }
    QString builtIn() const { return root.path() + QStringLiteral("/builtin/"); }

    void showAndWait()
    {
        window->showWindow();
        // Being visible is not enough for screenshots and clicks; the native window must also be
        // exposed. The Ready status after it shows that the QML loaded without errors.
        ASSERT_TRUE(eventually([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
        ASSERT_EQ(window->status(), QQuickWidget::Ready);
    }

    // A name that is not in the scene fails the test and returns null, so a caller that uses the
    // pointer directly has to check it first.
    QQuickItem* item(const char* name)
    {
        QQuickItem* found = findItem(*window, QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A missing item gives an invalid QVariant, which reads as false, 0 or an empty string. The
    // lookup has recorded a failure by then, so polling for an item that may be absent for a while
    // needs findItem instead.
    QVariant property(const char* itemName, const char* propertyName)
    {
        QQuickItem* found = item(itemName);
        return found ? found->property(propertyName) : QVariant();
    }
    int selectedRow() { return property("armbandList", "currentIndex").toInt(); }
    // Tab 0 holds the settings, tab 1 the firmware and tab 2 the calibration.
    int currentTab() { return property("tabs", "currentIndex").toInt(); }
    QVariant selectedAddress() { return window->rootObject()->property("selectedAddress"); }

    QImage shoot(const char* name) { return screenshotOfScene(*window, QString::fromLatin1(name)); }

    // A simulator line that arrives while the event loop runs.
    bool simulatorSays(const SimulatedDongle::Predicate& predicate)
    {
        // The line is asked for with a zero timeout and eventually does the waiting, because a
        // blocking wait here would stop this thread's event loop, on which the window works.
        return eventually([&] { return dongle->waitForLine(predicate, 0ms).has_value(); }, kWait);
    }
    bool simulatorSays(const std::string& prefix)
    {
        // rfind from position 0 can match only at the start, so this is a prefix test: "COMMAND 0
        // 0c" accepts that command whatever bytes follow it.
        return simulatorSays([&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    vavtest::LoopbackServer server;
    // Members are initialised in order of declaration: the server must exist before its address is
    // taken, and the variable must be set before the monitor is created in SetUp.
    vavtest::ScopedEnv services{"VAV_CONNECT_SERVICES_URL", server.url().c_str()};
    QTemporaryDir root;
    SilentNotifier notifier;
    std::unique_ptr<VersionMonitor> monitor;
    BootloaderDrive drive;
    FixedUsbDriveLocator locator;
    // Looks for drives through locator, which is why locator is declared first. A test plugs a
    // drive in by changing locator and then waits for the window to react.
    UsbDetector detector{&locator};

    std::unique_ptr<SimulatedDongle> dongle;
    // The program's own register, which its armband event handler keeps.
    ActiveOrvs& orvs = ActiveOrvs::instance();
    VavModeInterpreter interpreter;
    std::unique_ptr<QHub> hub;
    // Usage events are not sent: the store is what these tests look at.
    zizidu::training::HttpPoster poster{std::chrono::seconds(30), 256, 16u << 20};
    // The poster, the reporter and the usage reporter each feed the next, so their order of
    // declaration matters for construction and, in reverse, for destruction.
    Reporter reporter{poster, Reporter::Limits{}};
    VezUrezoraUsageReporter usage{&reporter, "0f8fad5b-d9cb-469f-a165-70867728950e", false,
                                  UsageContext{"debian", "12", "1.0.1", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                  nullptr};
    std::unique_ptr<VavEventHandler> handler;
    std::unique_ptr<Trainer> trainer;
    RecordingHost host;
    // Indexed like the simulator's armbands: macs[1] is the armband that its lines call 1, as in
    // "COMMAND 1".
    std::vector<std::uint64_t> macs;
    std::unique_ptr<VavArmbandsWindow> window;
};

// A single window goes through all the parts in turn, and each part starts from the selection, tab
// and visibility that the one before it left. Moving a part means setting up that state again.
TEST_F(VavArmbandsWindowTest, ShowsTheArmbandsAndFollowsTheJumps)
{
    // The QML is not loaded until the first show, so the context properties checked below are in
    // place before any binding can look them up.
    EXPECT_TRUE(window->source().isEmpty()) << "loaded before the first show";
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vav Armband Manager"));
    // Masking lets the window carry other flags too; only the dialog ones are required.
    EXPECT_EQ(window->windowFlags() & kDialogWindowFlags, kDialogWindowFlags);
    QQmlContext* context = window->rootContext();
    EXPECT_EQ(context->contextProperty("vavArmbandsWindow").value<QObject*>(), &window->wrapper());
    EXPECT_EQ(context->contextProperty("vavListModel").value<QObject*>(), &window->listModel());
    EXPECT_EQ(context->contextProperty("maxNameLength").toInt(), 20);
    EXPECT_EQ(context->contextProperty("detector").value<QObject*>(), &detector);
    EXPECT_EQ(context->contextProperty("firmwareUpdater").value<QObject*>(), &window->firmwareUpdater());
    EXPECT_EQ(context->contextProperty("trainer").value<QObject*>(), trainer.get());
    EXPECT_EQ(context->contextProperty("hostConnected"), QVariant(true));

    // A classifier the trainer loaded shows on every row.
    QSignalSpy refreshes(&window->listModel(), &QAbstractItemModel::dataChanged);
    Q_EMIT trainer->classifierChanged();
    // One signal must span both rows: its first argument is the top left index, in row 0, and its
    // second the bottom right one, in row 1.
    ASSERT_EQ(refreshes.count(), 1);
    EXPECT_EQ(refreshes.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(refreshes.at(0).at(1).toModelIndex().row(), 1);

    QSignalSpy resets(&window->listModel(), &QAbstractItemModel::modelReset);
    showAndWait();
    EXPECT_EQ(resets.count(), 1) << "each show reads the list afresh";
    EXPECT_EQ(window->source(), QUrl(QStringLiteral("qrc:/VavArmbandsWindow.qml")));
    // With the minimum and maximum both equal to the size, the user cannot resize the window.
    const QSize qmlSize(760, 500);
    EXPECT_EQ(window->size(), qmlSize);
    EXPECT_EQ(window->minimumSize(), qmlSize);
    EXPECT_EQ(window->maximumSize(), qmlSize);
    ASSERT_TRUE(eventually([&] { return property("armbandList", "count").toInt() == 2; }));
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(currentTab(), 0);
    EXPECT_EQ(property("nameField", "text").toString(), QStringLiteral("Simulated Vav 0"));
    const QImage settingsShot = shoot("armband-manager-settings");
    EXPECT_TRUE(regionHasColour(settingsShot, QRect(1, 1, 300, 5), accentColour())) << "accent header missing";

    // A calibration jump selects the armband and brings its tab forward.
    QSignalSpy calibrationJumps(&window->wrapper(), &VavArmbandsWindowWrapper::shouldJumpToCalibrationTab);
    QSignalSpy firmwareJumps(&window->wrapper(), &VavArmbandsWindowWrapper::shouldJumpToFirmwareUpdate);
    // Hidden first, so that the visibility checked next can only come from the jump.
    window->hide();
    window->jumpToCalibrationTab(macs[1]);
    ASSERT_TRUE(eventually([&] { return window->isVisible(); })) << "a jump shows the window";
    EXPECT_EQ(calibrationJumps.count(), 1);
    EXPECT_TRUE(eventually([&] { return selectedRow() == 1 && currentTab() == 2; }));
    EXPECT_EQ(property("nameField", "text").toString(), QStringLiteral("Simulated Vav 1"));
    shoot("armband-manager-calibration");

    window->jumpToFirmwareUpdate(macs[0]);
    EXPECT_EQ(firmwareJumps.count(), 1);
    EXPECT_TRUE(eventually([&] { return selectedRow() == 0 && currentTab() == 1; }));
    EXPECT_TRUE(eventually([&] {
        return property("firmwareOffer", "text").toString().contains(QStringLiteral("update is available"));
    }));
    shoot("armband-manager-firmware");

    // An armband that is not paired: the window shows, the tab moves, the
    // selection stays.
    window->jumpToCalibrationTab(0x112233445566ull);
    EXPECT_EQ(calibrationJumps.count(), 2);
    EXPECT_TRUE(eventually([&] { return currentTab() == 2; }));
    // An unchanged selection gives nothing to wait for. The loop runs 50 ms longer so that a late
    // change would show before the row is checked.
    QTest::qWait(50);
    EXPECT_EQ(selectedRow(), 0);
    EXPECT_EQ(selectedAddress().toULongLong(), macs[0]);

    // Pairing with a new armband adds its row until the user stops looking.
    ASSERT_TRUE(clickItem(*window, "pairButton"));
    ASSERT_TRUE(eventually([&] { return property("armbandList", "count").toInt() == 3; }));
    EXPECT_TRUE(eventually([&] { return property("cancelPairingButton", "visible").toBool(); }));
    // Rows 0 and 1 are the paired armbands, so the row for the new one is row 2.
    ASSERT_TRUE(clickItem(*window, "armbandRow2"));
    EXPECT_TRUE(eventually([&] { return property("newArmbandPane", "visible").toBool(); }));
    shoot("armband-manager-pairing");
    ASSERT_TRUE(clickItem(*window, "cancelPairingButton"));
    ASSERT_TRUE(eventually([&] { return property("armbandList", "count").toInt() == 2; }, kWait));
    EXPECT_TRUE(eventually([&] { return property("pairButton", "visible").toBool(); }));
    EXPECT_FALSE(property("newArmbandPane", "visible").toBool());
    // The click on row 2 had moved the selection to a row that is now gone; this jump puts armband
    // 0 back for the parts that follow.
    window->jumpToFirmwareUpdate(macs[0]);
    EXPECT_TRUE(eventually([&] { return selectedRow() == 0; }));

    // The adapter's presence follows the hub.
    EXPECT_FALSE(property("adapterMissing", "visible").toBool());
    dongle->send("unplug");
    EXPECT_TRUE(eventually([&] { return property("adapterMissing", "visible").toBool(); }, kWait));
    // The context property itself has to change along with the item, since it was true when the
    // window was created.
    EXPECT_EQ(context->contextProperty("hostConnected"), QVariant(false));
    shoot("armband-manager-no-adapter");
    dongle->send("replug");
    EXPECT_TRUE(eventually([&] { return !property("adapterMissing", "visible").toBool(); }, kWait));

    // The guide button hands over to the guide.
    ASSERT_TRUE(clickItem(*window, "guideButton"));
    EXPECT_TRUE(eventually([&] { return !window->isVisible(); }));
    EXPECT_EQ(host.guidesShown, 1);
}


// Follows each control to its far end: the simulator's lines for what an armband receives, the
// store for what is remembered, and the window's signals for what is announced. Armband 0 stays
// connected up to its deep sleep at the end, while armband 1 goes from attached to detached to
// forgotten, so the steps depend on their order.
TEST_F(VavArmbandsWindowTest, ControlsReachTheArmbandsAndTheStore)
{
    showAndWait();
    ASSERT_TRUE(eventually([&] { return property("armbandList", "count").toInt() == 2; }));
    PairedOrvs& store = PairedOrvs::instance();
    // Passes over the lines that connecting produced, so that the waits below see what the
    // controls send.
    dongle->skipPending();

    // Rename: the armband gets the name's bytes, the store follows. A name
    // past 20 UTF-8 bytes cannot be sent, however few its characters.
    QQuickItem* nameField = item("nameField");
    ASSERT_NE(nameField, nullptr);
    nameField->setProperty("text", QStringLiteral("ééééééééééé")); // 11 characters, 22 bytes
    EXPECT_FALSE(property("renameButton", "enabled").toBool());
    EXPECT_TRUE(property("nameHint", "text").toString().contains(QStringLiteral("too long")));
    const QString name = QStringLiteral("Léa's Vav");
    // Nine characters but ten bytes, as the é takes two in UTF-8, so the name is within the limit
    // of 20.
    nameField->setProperty("text", name);
    ASSERT_TRUE(eventually([&] { return property("renameButton", "enabled").toBool(); }));
    ASSERT_TRUE(clickItem(*window, "renameButton"));
    const std::string written = hexOf(name.toUtf8()).toStdString();
    // Only the start of the line and the name's bytes at its end are checked, not what lies
    // between. The size comparison comes first because the subtraction would wrap around on a
    // shorter line.
    EXPECT_TRUE(simulatorSays([&](const std::string& line) {
        return line.rfind("WRITE 0 ", 0) == 0 && line.size() > written.size()
               && line.compare(line.size() - written.size(), written.size(), written) == 0;
    })) << written;
    EXPECT_TRUE(eventually([&] { return store.name(macs[0]) == name; }));
    // Uses findItem rather than item, because a poll that misses the row for a moment must not
    // count as a failure.
    EXPECT_TRUE(eventually([&] { return findItem(*window, "armbandRow0") != nullptr; }));

    // Vibrate: the long vibration (type 2, 3 on the wire).
    ASSERT_TRUE(clickItem(*window, "vibrateButton"));
    EXPECT_TRUE(simulatorSays("COMMAND 0 03 01 03"));

    // The classifier and a custom profile are announced for an active armband.
    std::vector<std::pair<QVav*, uint>> classifierChanges;
    std::vector<QVav*> profiles;
    QObject::connect(window.get(), &VavArmbandsWindow::classifierTypeChanged,
                     [&](QVav& vav, uint type) { classifierChanges.emplace_back(&vav, type); });
    QObject::connect(window.get(), &VavArmbandsWindow::createCustomClassifier,
                     [&](QVav& vav) { profiles.push_back(&vav); });
    window->jumpToCalibrationTab(macs[0]);
    // The tab alone is not enough: a click on a control that is still disabled would do nothing.
    ASSERT_TRUE(eventually([&] { return currentTab() == 2 && property("customClassifier", "enabled").toBool(); }));
    EXPECT_TRUE(property("customClassifier", "checked").toBool()) << "the armband runs its custom classifier";
    ASSERT_TRUE(clickItem(*window, "builtInClassifier"));
    // Checked without waiting, so the announcement must have been made by the time the click
    // returns.
    ASSERT_EQ(classifierChanges.size(), 1u);
    EXPECT_EQ(classifierChanges[0].first, orvs.vavForMacAddress(macs[0]));
    EXPECT_EQ(classifierChanges[0].second, 0u);
    // Beyond the announcement, the command has to reach the simulator, and the armband's own state
    // then has to change to type 0.
    EXPECT_TRUE(simulatorSays("COMMAND 0 0c"));
    EXPECT_TRUE(eventually([&] { return orvs.vavForMacAddress(macs[0])->classifierType() == 0; }));
    ASSERT_TRUE(clickItem(*window, "createProfileButton"));
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0], orvs.vavForMacAddress(macs[0]));

    // Detaching leaves armband 1 paired but not active: nothing is announced
    // for it.
    window->jumpToCalibrationTab(macs[1]);
    ASSERT_TRUE(eventually([&] { return selectedRow() == 1; }));
    // The switch belongs to the settings tab, while the jumps lead only to the calibration and
    // firmware tabs, so this tab is opened by a click.
    ASSERT_TRUE(clickItem(*window, "settingsTab"));
    ASSERT_TRUE(eventually([&] { return currentTab() == 0; }));
    ASSERT_TRUE(eventually([&] { return property("attachedSwitch", "checked").toBool(); }));
    ASSERT_TRUE(clickItem(*window, "attachedSwitch"));
    // A detached armband leaves the register, where the lookup gives null, but stays in the store
    // as paired.
    ASSERT_TRUE(eventually([&] { return orvs.vavForMacAddress(macs[1]) == nullptr; }, kWait));
    EXPECT_TRUE(store.isPaired(macs[1]));
    EXPECT_FALSE(property("vibrateButton", "enabled").toBool());
    // The wrapper is called directly, as QML might call it late. Both counts stay at 1, left from
    // armband 0.
    window->wrapper().recordClassifierTypeChangedEvent(macs[1], 1);
    window->wrapper().recordCreateCustomClassifierEvent(macs[1]);
    EXPECT_EQ(classifierChanges.size(), 1u);
    EXPECT_EQ(profiles.size(), 1u);

    // Forgetting armband 1, then a late name change for it (as the
    // application writes the name it hears from an armband) and a late
    // overlay choice from the QML: no ghost row comes back.
    ASSERT_TRUE(clickItem(*window, "unpairButton"));
    ASSERT_TRUE(eventually([&] { return property("armbandList", "count").toInt() == 1; }));
    EXPECT_FALSE(store.isPaired(macs[1]));
    store.setName(macs[1], QStringLiteral("Ghost"));
    window->listModel().setShowVavGestures(macs[1], true);
    // Leaves time for a row that should not exist to turn up before the checks.
    QTest::qWait(100);
    EXPECT_FALSE(store.isPaired(macs[1]));
    EXPECT_EQ(property("armbandList", "count").toInt(), 1);
    EXPECT_EQ(selectedRow(), 0) << "the selection moves to a row that is there";
    EXPECT_EQ(property("nameField", "text").toString(), name);
    // Actions on the departed armband reach nothing.
    const std::size_t linesBefore = dongle->lines().size();
    // deepSleep reports that it did not reach the armband. vibrate is checked through the
    // simulator's lines at the end of the test.
    EXPECT_FALSE(window->listModel().deepSleep(macs[1]));
    window->listModel().vibrate(macs[1]);

    // Deep sleep: the armband hears it, the window says so.
    ASSERT_TRUE(clickItem(*window, "deepSleepButton"));
    EXPECT_TRUE(simulatorSays("SLEEP 0"));
    EXPECT_TRUE(property("sleepResult", "text").toString().contains(QStringLiteral("going to sleep")));
    // Read only after armband 0's sleep has come through, so a stray command sent earlier to
    // armband 1 has had time to appear.
    const std::vector<std::string> lines = dongle->lines();
    // Starts at linesBefore, because armband 1 could have received commands while it was still
    // attached.
    for (std::size_t i = linesBefore; i < lines.size(); ++i)
        EXPECT_NE(lines[i].rfind("COMMAND 1", 0), 0u) << "nothing for the departed armband: " << lines[i];
    shoot("armband-manager-asleep");
}

// How an update from the firmware tab ends: the bootloader flashes the image,
// or refuses it (the window says so, and the stored version stays).
struct UpdateCase {
    // Names the test and ends the file name of its last screenshot.
    const char* name;
    BootloaderSimulator::Outcome bootloader;
    // The full version expected in the store afterwards; the window shows only its first three
    // parts, as in shownVersion.
    const char* storedAfter;
    const char* shownVersion;
    // Like offer, a part of the text that the window must contain, not the whole of it.
    const char* result;
    const char* offer;
};

// Takes over the fixture unchanged and adds the parameter, so that the tests above stay
// unparameterised.
class VavArmbandsWindowUpdateTest : public VavArmbandsWindowTest, public ::testing::WithParamInterface<UpdateCase> {
};

// Goes through the update as a user would: no drive, the drive with the wrong armband selected,
// the right armband, the update under way, and its end. The two cases share every step and differ
// only in the bootloader's behaviour and in the values expected at the end.
TEST_P(VavArmbandsWindowUpdateTest, UpdatesFirmwareFromItsTabAndCannotBeClosedMeanwhile)
{
    const UpdateCase& row = GetParam();
    // The simulated drive names a fixed address. Were it not armband 0's, the button would not
    // become enabled for row 0.
    ASSERT_EQ(macs[0], BootloaderDrive::kMac) << "the drive fixture's armband";
    vav::FirmwareVersion stored;
    // Returns whether a version is known and fills in stored. The version is there without any
    // action in the window, as the armband reported it on connecting.
    ASSERT_TRUE(PairedOrvs::instance().firmwareVersion(macs[0], stored));
    ASSERT_EQ(formatFirmwareVersion(stored), QStringLiteral("1.5.19.2"));
    drive.showArmband(stored);
    // Created before the update starts, so that the drive is already being watched when the image
    // arrives.
    BootloaderSimulator bootloader(drive.path(), cache() + QStringLiteral("1.6.0.2.hex"), row.bootloader);

    window->jumpToFirmwareUpdate(macs[0]);
    ASSERT_TRUE(eventually([&] { return window->isVisible() && currentTab() == 1; }));
    EXPECT_TRUE(property("firmwareVersion", "text").toString().contains(QStringLiteral("1.5.19")));
    EXPECT_TRUE(property("firmwareSteps", "text").toString().contains(QStringLiteral("Plug")));
    EXPECT_FALSE(property("updateFirmwareButton", "enabled").toBool()) << "no drive yet";

    // The drive appears; its MAC text runs the other way round from the
    // stored one, and still names this armband, not the other one.
    locator.setDrive(UsbDetector::kVendorId, UsbDetector::kProductId, drive.path());
    ASSERT_TRUE(eventually([&] { return property("updateFirmwareButton", "enabled").toBool(); }, kWait));
    ASSERT_TRUE(clickItem(*window, "armbandRow1"));
    // The drive is still plugged in, yet the button must turn off: the drive belongs to armband 0,
    // and the selected armband is now the other one.
    EXPECT_TRUE(eventually([&] {
        return !property("updateFirmwareButton", "enabled").toBool()
               && property("firmwareSteps", "text").toString().contains(QStringLiteral("Another armband"));
    }, kWait));
    ASSERT_TRUE(clickItem(*window, "armbandRow0"));
    ASSERT_TRUE(eventually([&] { return property("updateFirmwareButton", "enabled").toBool(); }, kWait));
    const QImage ready = shoot("armband-manager-firmware-ready");
    QQuickItem* button = item("updateFirmwareButton");
    ASSERT_NE(button, nullptr);
    // A point four pixels in from the left edge, at half height, is meant to hit the button's fill
    // rather than its label. Scene coordinates fit here because the screenshot is of the scene.
    const QPoint edge = button->mapToScene(QPointF(4, button->height() / 2)).toPoint();
    EXPECT_TRUE(colourNear(ready.pixelColor(edge), accentColour())) << "the update button stands out once it can run";

    QSignalSpy closed(&window->wrapper(), &QmlViewTypeWrapper::windowClosed);
    QSignalSpy ended(&window->firmwareUpdater(), &FirmwareUpdater::isUpdatingChanged);
    ASSERT_TRUE(clickItem(*window, "updateFirmwareButton"));
    // Checked straight after the click; if no update were running, the refused close below would
    // prove nothing.
    ASSERT_TRUE(window->firmwareUpdater().isUpdating());
    // close returns false when the window ignores the close event. It must then stay visible and
    // must not announce windowClosed.
    EXPECT_FALSE(window->close()) << "closed while updating";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(closed.count(), 0);

    // The flag drops after success and refusal alike, so it tells only that the update ended, not
    // how.
    ASSERT_TRUE(eventually([&] { return !window->firmwareUpdater().isUpdating(); }, kWait));
    // One image in both cases: the refusing bootloader takes it too, and the difference shows only
    // in the version afterwards.
    EXPECT_EQ(bootloader.imagesTaken(), 1);
    ASSERT_TRUE(PairedOrvs::instance().firmwareVersion(macs[0], stored));
    EXPECT_EQ(formatFirmwareVersion(stored), QString::fromLatin1(row.storedAfter));
    // All three texts are tested in one poll, as they have to be right at the same moment.
    EXPECT_TRUE(eventually([&] {
        return property("firmwareResult", "text").toString().contains(QString::fromUtf8(row.result))
               && property("firmwareVersion", "text").toString().contains(QString::fromLatin1(row.shownVersion))
               && property("firmwareOffer", "text").toString().contains(QString::fromUtf8(row.offer));
    })) << property("firmwareResult", "text").toString().toStdString();
    // The temporary string lives until the whole expression ends, so the pointer is valid during
    // the call. The first case gives "armband-manager-firmware-flashed".
    shoot((std::string("armband-manager-firmware-") + row.name).c_str());

    EXPECT_TRUE(window->close()) << "closes once the update ended";
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(closed.count(), 1);
}

// After a refusal the version is the same as at the start and the update is still on offer; after
// flashing both have moved on. The lambda turns each case's name into part of the test's name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, VavArmbandsWindowUpdateTest,
    ::testing::Values(UpdateCase{"flashed", BootloaderSimulator::Outcome::Flash, "1.6.0.2", "1.6.0", "updated",
                                 "up to date"},
                      UpdateCase{"refused", BootloaderSimulator::Outcome::Fail, "1.5.19.2", "1.5.19", "did not finish",
                                 "update is available"}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

} // namespace
