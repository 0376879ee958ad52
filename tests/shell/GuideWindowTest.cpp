// The getting-started guide in the window harness, over the real hub on the
// simulated dongle and the device service on a loopback server: pairing by
// the MAC typed into the window, naming, registering, syncing and the poses
// through to "completed", and the pairing state machine's awkward orders.

#include "shell/GuideWindow.h"

#include "apps/gestures/AdvancedGestureDetector.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "datacollection/GuideDataRecorder.h"
#include "datacollection/Trainer.h"
#include "datacollection/VavEventHandler.h"
#include "usage/Reporter.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "hub/training/HttpPoster.h"
#include "shell/GuideContent.h"
#include "shell/GuideWindowWrapper.h"
#include "shell/ShellWindowsQmlTypes.h"
#include "services/FirmwareUpdater.h"
#include "services/PairedOrvs.h"
#include "services/Preferences.h"
#include "services/QmlPoseConstants.h"
#include "services/QmlVavIdConstants.h"
#include "services/UsbDetector.h"
#include "services/VersionMonitor.h"
#include "services/platform/FixedUsbDriveLocator.h"
#include "services/platform/FixedUserInfo.h"
#include "tests/shell/support/AppArmbandEvents.h"
#include "tests/shell/support/QuickItems.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/tools/support/SimulatedDongle.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QQmlContext>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace shelltest;
using vavtest::LoopbackServer;
using vavtest::ScopedEnv;
using vavtest::SimulatedDongle;
using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(60s);

// How long the guides of these tests wait for an armband at the address
// typed before they say that none answered.
constexpr auto kNoAnswerTimeout = 400ms;

const char* const kGuideModes = "emg=5 imu=3 classifier=1";
const char* const kBaseModes = "emg=0 imu=1 classifier=1";

std::function<bool(const std::string&)> modeLine(const std::string& armband, const std::string& fields)
{
    return [=](const std::string& line) {
        return line.rfind("MODE " + armband + " ", 0) == 0 && line.find(fields) != std::string::npos;
    };
}

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        if (!hex.empty())
            hex += ' ';
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// What the message box that opens next shows, and which button was clicked.
struct BoxAnswer {
    QString text;
    QString informativeText;
    QStringList buttons;
    QString defaultButton;
    bool seen = false;
    // Looks for the box until it came; stops with the answer.
    std::unique_ptr<QTimer> poll;
};

// Clicks `button` in the next modal message box, from inside its own event
// loop, and notes what it showed.
void answerNextBox(const QString& button, BoxAnswer& answer)
{
    answer.poll = std::make_unique<QTimer>();
    QObject::connect(answer.poll.get(), &QTimer::timeout, answer.poll.get(), [button, &answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        answer.poll->stop();
        answer.seen = true;
        answer.text = box->text();
        answer.informativeText = box->informativeText();
        for (QAbstractButton* b : box->buttons())
            answer.buttons << b->text().remove(QLatin1Char('&'));
        answer.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text().remove(QLatin1Char('&')) == button)
                b->click();
        }
    });
    answer.poll->start(50);
}

const char* const kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Whether a usage event named `name` about the armband `mac` (its MAC text)
// reached the event service.
bool usageEventPosted(const LoopbackServer& server, const std::string& name, const std::string& mac)
{
    for (const std::string& request : server.requests()) {
        const std::string body = vavtest::bodyOf(request);
        if (request.rfind("POST /event/", 0) == 0 && body.find("\"eventName\":\"" + name + "\"") != std::string::npos
            && body.find("\"" + mac + "\"") != std::string::npos)
            return true;
    }
    return false;
}

// The records of the guide's recorder that reached the event service: their
// "eventName"s, in order.
std::vector<std::string> postedGuideEvents(const LoopbackServer& server)
{
    std::vector<std::string> names;
    for (const std::string& request : server.requests()) {
        if (request.rfind("POST /event/", 0) != 0)
            continue;
        const std::string body = vavtest::bodyOf(request);
        std::size_t at = 0;
        while ((at = body.find("\"eventName\":\"guide::", at)) != std::string::npos) {
            at += std::strlen("\"eventName\":\"guide::");
            names.push_back(body.substr(at, body.find('"', at) - at));
        }
    }
    return names;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The recorder's batches go out through the process's event poster; its
// thread ends with the tests, not during the process's own teardown.
class StopEventPosts : public ::testing::Environment {
public:
    void TearDown() override { stopEventPosts(); }
};
const auto* const stopEventPostsAtEnd = ::testing::AddGlobalTestEnvironment(new StopEventPosts);

// The guide as the application builds it: a hub on a simulated dongle, the
// paired store and the register of active armbands kept by the program's
// armband event handler, modes applied as armbands connect, and the device
// service on a loopback server.
class GuideWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windowTestApp();
        static const bool registered = (registerShellQmlTypes(), registerShellWindowsQmlTypes(), true);
        (void)registered;
        QSettings().clear();
        Preferences::instance().setAllowDataCollection(true);
        server = std::make_unique<LoopbackServer>();
        services = std::make_unique<ScopedEnv>("VAV_CONNECT_SERVICES_URL", server->url().c_str());
    }

    void start(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.end(), {"--fault", "unlock-ms=600000"});
        dongle = std::make_unique<SimulatedDongle>(arguments);
        hub = std::make_unique<QHub>();
        reporter = std::make_unique<Reporter>(poster, Reporter::Limits{});
        usage = std::make_unique<VezUrezoraUsageReporter>(
            reporter.get(), kUuid, true, UsageContext{"debian", "12", "1.0.1", kUuid}, nullptr);
        handler = std::make_unique<VavEventHandler>(usage.get(), nullptr, nullptr);
        connectArmbandEvents(*hub, *handler);
        interpreter.followConnections(*hub);
        // As the application has it: poses pass whatever the armband's lock.
        ASSERT_TRUE(vavtest::reachDongle(*dongle, *hub, kWait, [&] { hub->setLockingPolicy(0); }));
        detector = std::make_unique<UsbDetector>(&drives);
        monitor = std::make_unique<VersionMonitor>(nullptr, folders.filePath("cache/"), folders.filePath("builtin/"));
        trainer = std::make_unique<Trainer>(nullptr, interpreter, *hub);
    }

    void TearDown() override
    {
        delete guide.data();
        trainer.reset();
        monitor.reset();
        detector.reset();
        handler.reset();
        hub.reset();
        usage.reset();
        reporter.reset();
        ActiveOrvs::instance().clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dongle.reset();
        services.reset();
        server.reset();
        QSettings().clear();
    }

    GuideWindow& makeGuide()
    {
        guide = new GuideWindow(*hub, *detector, *monitor, usage.get(), *trainer, interpreter, &user, kNoAnswerTimeout);
        return *guide;
    }

    // Enter, as the user presses it in the focused field.
    void pressEnter() { QTest::keyClick(guide.data(), Qt::Key_Return); }

    QString text(const QString& objectName) const { return itemText(*guide, objectName); }

    // Shows the guide and waits until it is on screen and active, so that
    // typing reaches it.
    void showGuide(uint contentType = GuideContent::GettingStarted)
    {
        guide->showGuide(contentType);
        ASSERT_TRUE(eventually([&] {
            return guide->isVisible() && guide->windowHandle()->isExposed() && guide->isActiveWindow();
        }));
    }

    std::string page() const
    {
        return guide && guide->rootObject() ? guide->rootObject()->property("currentPage").toString().toStdString()
                                            : std::string();
    }

    // Types `text` into the QML text field, replacing what it holds, as the
    // user's keyboard would.
    void typeInto(const QString& objectName, const QString& text)
    {
        QQuickItem* field = findItem(*guide, objectName);
        ASSERT_NE(field, nullptr) << objectName.toStdString();
        field->forceActiveFocus();
        ASSERT_TRUE(eventually([&] { return field->hasActiveFocus(); }));
        QMetaObject::invokeMethod(field, "selectAll");
        QTest::keyClick(guide.data(), Qt::Key_Delete);
        QTest::keyClicks(guide.data(), text);
        ASSERT_EQ(field->property("text").toString(), text);
    }

    // The five poses of the gestures page, each from the simulator and
    // each followed by rest.
    void makeThePoses()
    {
        const char* const poses[] = {"fist", "waveIn", "waveOut", "fingersSpread", "doubleTap"};
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(dongle->command(std::string("pose 0 ") + poses[i]));
            ASSERT_TRUE(eventually([&] { return poseIndex() == i + 1 || page() != "gestures"; }, kWait)) << poses[i];
            ASSERT_TRUE(dongle->command("pose 0 rest"));
        }
    }

    AdvancedGestureDetector* gesture(const char* name) const
    {
        return qobject_cast<AdvancedGestureDetector*>(
            qvariant_cast<QObject*>(guide->rootContext()->contextProperty(QString::fromLatin1(name))));
    }

    int poseIndex() const { return guide->rootObject()->property("poseIndex").toInt(); }

    // Whether the simulator reports a matching line (after the last one
    // matched), while the application's event loop runs.
    bool simSaw(const SimulatedDongle::Predicate& predicate)
    {
        return eventually([&] { return dongle->waitForLine(predicate, 1ms).has_value(); }, kWait);
    }
    bool simSaw(const std::string& prefix)
    {
        return simSaw([&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    // The requests that reached the device service.
    std::vector<std::string> deviceTargets() const
    {
        std::vector<std::string> found;
        for (const std::string& target : server->targets()) {
            if (target.rfind("/v2/devices", 0) == 0)
                found.push_back(target);
        }
        return found;
    }

    void click(const QString& objectName)
    {
        QQuickItem* item = findItem(*guide, objectName);
        ASSERT_NE(item, nullptr) << objectName.toStdString();
        ASSERT_TRUE(item->isEnabled()) << objectName.toStdString() << " is disabled";
        ASSERT_TRUE(clickItem(*guide, item)) << objectName.toStdString();
    }

    // A screenshot of the page now shown: grabbed from the screen until it
    // shows what the scene renders now, not the page before.
    void shoot(const QString& name) { screenshotOfScene(*guide, QStringLiteral("guide-") + name); }

    // The same for a change too small for the whole window's comparison: the
    // screen must show what the scene renders now in each item named. False
    // when it never did.
    bool shootShowing(const QString& name, std::initializer_list<const char*> items)
    {
        bool shown = false;
        screenshot(*guide, QStringLiteral("guide-") + name, [&](const QImage& grabbed) {
            const QImage rendered = guide->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
            const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
            shown = image.size() == rendered.size();
            for (const char* objectName : items) {
                QQuickItem* item = findItem(*guide, QString::fromLatin1(objectName));
                if (!shown || item == nullptr)
                    return shown = false;
                const QRect area = item->mapRectToScene(item->boundingRect()).toAlignedRect() & image.rect();
                int differing = 0;
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    for (int x = area.left(); x <= area.right(); ++x)
                        differing += colourNear(image.pixelColor(x, y), rendered.pixelColor(x, y), 24) ? 0 : 1;
                }
                shown = differing * 100 <= area.width() * area.height();
            }
            return shown;
        });
        return shown;
    }

    // Pairs armband `index` with the store before the guide opens, as an
    // earlier run would have.
    QVav* attachFirst(std::size_t index = 0)
    {
        hub->attachByMacAddress(dongle->armbandAddress(index));
        QVav* vav = nullptr;
        EXPECT_TRUE(eventually(
            [&] {
                vav = ActiveOrvs::instance().vavForMacAddress(dongle->armbandAddress(index));
                return vav != nullptr && vav->isConnected();
            },
            kWait));
        return vav;
    }

    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<ScopedEnv> services;
    QTemporaryDir folders;
    FixedUsbDriveLocator drives;
    FixedUserInfo user{QStringLiteral("Ann Example")};
    std::unique_ptr<SimulatedDongle> dongle;
    std::unique_ptr<QHub> hub;
    VavModeInterpreter interpreter;
    std::unique_ptr<UsbDetector> detector;
    std::unique_ptr<VersionMonitor> monitor;
    std::unique_ptr<Trainer> trainer;
    zizidu::training::HttpPoster poster{std::chrono::seconds(30), 256, 16u << 20};
    std::unique_ptr<Reporter> reporter;
    std::unique_ptr<VezUrezoraUsageReporter> usage;
    std::unique_ptr<VavEventHandler> handler;
    QPointer<GuideWindow> guide;
};

TEST_F(GuideWindowTest, ANewArmbandIsPairedNamedRegisteredAndWalkedThroughToCompleted)
{
    start();
    server->answer("/v2/devices", LoopbackServer::Answer::reply(200, "{\"count\":0}"));
    makeGuide();
    QSignalSpy started(guide.data(), &GuideWindow::started);
    QSignalSpy completed(guide.data(), &GuideWindow::completed);
    QSignalSpy setUp(&guide->wrapper(), &GuideWindowWrapper::completedVavSetupChanged);
    ASSERT_NO_FATAL_FAILURE(showGuide());

    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(guide->includePairing());
    EXPECT_TRUE(interpreter.isRegistered(guide.data()));
    EXPECT_EQ(guide->rootContext()->contextProperty("defaultName").toString(), QStringLiteral("Ann Example's Vav"));
    EXPECT_EQ(page(), "mac") << "the dongle is there: the guide starts at the address";
    shoot("mac");

    const QString mac = QString::fromStdString(dongle->armbandMacs().at(0));
    ASSERT_EQ(mac, QStringLiteral("01-00-ee-ff-c0-00"));
    ASSERT_NO_FATAL_FAILURE(typeInto("macField", mac));
    ASSERT_NO_FATAL_FAILURE(click("macNext"));
    ASSERT_TRUE(eventually([&] { return page() == ("name"); }));
    EXPECT_EQ(guide->state(), 0u) << "no name yet: nothing to attach";
    EXPECT_EQ(findItem(*guide, "nameField")->property("text").toString(), QStringLiteral("Ann Example's Vav"));
    shoot("name");

    // The field keeps a name within the 20 UTF-8 bytes the armband stores,
    // however few characters they are.
    QQuickItem* nameField = findItem(*guide, "nameField");
    const QString longName = QString::fromUtf8("Ann's wonderful b\xC3\xA4\xC3\xA4\xC3\xA4");
    nameField->setProperty("text", longName);
    const QString kept = nameField->property("text").toString();
    EXPECT_EQ(kept.toUtf8().size(), 19) << "one more two-byte letter would not fit";
    EXPECT_TRUE(longName.startsWith(kept));

    ASSERT_NO_FATAL_FAILURE(typeInto("nameField", QStringLiteral("Ann's band")));
    ASSERT_NO_FATAL_FAILURE(click("nameNext"));

    // The simulator connects the armband and is given the name's bytes.
    EXPECT_TRUE(simSaw("CONNECTED 0"));
    EXPECT_TRUE(simSaw([](const std::string& line) {
        return line.rfind("WRITE 0 0x0003 ", 0) == 0 && line.find(hexOf("Ann's band")) != std::string::npos;
    }));
    ASSERT_TRUE(eventually([&] { return guide->state() == 4; }, kWait));
    EXPECT_TRUE(guide->wrapper().completedVavSetup());
    EXPECT_EQ(setUp.count(), 1);
    ASSERT_NE(guide->vav(), nullptr);
    EXPECT_EQ(guide->vav()->macAddress(), dongle->armbandAddress(0));
    EXPECT_EQ(qvariant_cast<QObject*>(guide->rootContext()->contextProperty("vav")), guide->vav());
    EXPECT_TRUE(simSaw(modeLine("0", kGuideModes))) << "the guide's own modes";

    // The registration query, then the registration itself.
    ASSERT_TRUE(eventually([&] { return page() == ("register"); }, kWait));
    ASSERT_TRUE(eventually([&] { return !deviceTargets().empty(); }, kWait));
    EXPECT_EQ(deviceTargets().at(0).rfind("/v2/devices?macAddress=0100EEFFC000&", 0), 0u) << deviceTargets().at(0);
    ASSERT_TRUE(eventually([&] { return guide->wrapper().registrationState() == QmlVavIdConstants::NotRegistered; }));
    shoot("register");
    ASSERT_NO_FATAL_FAILURE(typeInto("emailField", QStringLiteral("ann@example.org")));
    ASSERT_NO_FATAL_FAILURE(click("registerButton"));
    ASSERT_TRUE(eventually([&] { return page() == ("sync"); }, kWait)) << "registered: on to the sync";
    std::optional<std::string> post;
    for (const std::string& request : server->requests()) {
        if (request.rfind("POST /v2/devices ", 0) == 0)
            post = vavtest::bodyOf(request);
    }
    ASSERT_TRUE(post.has_value());
    EXPECT_NE(post->find("\"email\":\"ann@example.org\""), std::string::npos) << *post;
    EXPECT_NE(post->find("\"deviceName\":\"Ann's band\""), std::string::npos) << *post;
    EXPECT_TRUE(eventually([&] { return usageEventPosted(*server, "VavIdRegistration", "01-00-ee-ff-c0-00"); }));
    shoot("sync");

    // Sync, then the five poses, each from the simulator.
    ASSERT_TRUE(dongle->command("sync 0 right"));
    ASSERT_TRUE(eventually([&] { return page() == ("gestures"); }, kWait));
    shoot("gestures");
    ASSERT_NO_FATAL_FAILURE(makeThePoses());
    ASSERT_TRUE(eventually([&] { return page() == ("completed"); }, kWait))
        << "no newer firmware is cached: no firmware offer";
    EXPECT_TRUE(guide->isCompleted());
    shoot("completed");

    ASSERT_EQ(completed.count(), 1);
    EXPECT_FALSE(interpreter.isRegistered(guide.data()));
    EXPECT_TRUE(simSaw(modeLine("0", kBaseModes))) << "the modes go back";

    const std::uint64_t address = dongle->armbandAddress(0);
    EXPECT_TRUE(PairedOrvs::instance().isPaired(address));
    EXPECT_TRUE(PairedOrvs::instance().isAttached(address));
    EXPECT_EQ(PairedOrvs::instance().name(address), QStringLiteral("Ann's band"));

    // Finishing closes the window without a question; it deletes itself.
    ASSERT_NO_FATAL_FAILURE(click("finish"));
    EXPECT_TRUE(eventually([&] { return guide.isNull(); }));
}

TEST_F(GuideWindowTest, TheArmbandAttachesOnceBothTheMacAndTheNameAreKnownAndTheDongleIsThere)
{
    start({"--armbands", "2"});
    const std::uint64_t second = dongle->armbandAddress(1);

    // Opened without the adapter: the guide asks for it first.
    dongle->send("unplug");
    ASSERT_TRUE(eventually([&] { return !hub->isHostConnected(); }, kWait));
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    EXPECT_EQ(guide->rootContext()->contextProperty("hostConnected"), QVariant(false));
    EXPECT_EQ(page(), "dongle");
    shoot("dongle");
    GuideWindowWrapper& qml = guide->wrapper();

    // The name first: nothing to attach yet. Then the MAC completes the
    // pair, but nothing is attached while the adapter is away.
    qml.setEnteredVavName(QStringLiteral("Second"));
    EXPECT_EQ(guide->state(), 0u);
    qml.setVavMacAddress(QString::fromStdString(dongle->armbandMacs().at(1)));
    EXPECT_EQ(guide->state(), 1u);
    EXPECT_EQ(guide->macAddress(), second);
    EXPECT_FALSE(hub->isAttachingTo(second));
    EXPECT_FALSE(qml.completedVavSetup());

    // The adapter is back: the page moves on and the guide attaches.
    dongle->send("replug");
    ASSERT_TRUE(eventually([&] { return hub->isHostConnected(); }, kWait));
    EXPECT_EQ(guide->rootContext()->contextProperty("hostConnected"), QVariant(true));
    EXPECT_TRUE(eventually([&] { return page() == "mac"; }));
    ASSERT_TRUE(simSaw("CONNECTED 1"));
    ASSERT_TRUE(eventually([&] { return guide->state() == 4; }, kWait));
    EXPECT_EQ(guide->vav()->macAddress(), second);
    EXPECT_TRUE(simSaw([](const std::string& line) {
        return line.rfind("WRITE 1 0x0003 ", 0) == 0 && line.find(hexOf("Second")) != std::string::npos;
    }));

    // The adapter's comings and goings are recorded.
    guide->wrapper().closeGuide();
    ASSERT_TRUE(eventually([&] { return guide.isNull(); }));
    ASSERT_TRUE(eventually([&] { return contains(postedGuideEvents(*server), "WindowClosed"); }, kWait));
    EXPECT_TRUE(contains(postedGuideEvents(*server), "DongleDetected"));
}

TEST_F(GuideWindowTest, AnotherArmbandAttachingWhileTheGuideWaitsIsLeftAlone)
{
    start({"--armbands", "2"});
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    ASSERT_TRUE(dongle->command("sleep 1")) << "the guide's armband is out of reach for now";
    guide->wrapper().setVavMacAddress(QString::fromStdString(dongle->armbandMacs().at(1)));
    guide->wrapper().setEnteredVavName(QStringLiteral("Mine"));
    ASSERT_EQ(guide->state(), 1u);

    QVav* other = attachFirst(0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(guide->state(), 1u);
    EXPECT_EQ(guide->vav(), nullptr);
    EXPECT_EQ(qvariant_cast<QObject*>(guide->rootContext()->contextProperty("vav")), nullptr);
    EXPECT_EQ(interpreter.isRegistered(guide.data()), true);
    EXPECT_EQ(guide->priority(other), 0) << "no claim on another armband's modes";

    // The hub's one attach at a time went to the other armband; the guide
    // asked again, and its armband attaches once it is back.
    EXPECT_TRUE(hub->isAttachingTo(dongle->armbandAddress(1)));
    ASSERT_TRUE(dongle->command("wake 1"));

    ASSERT_TRUE(eventually([&] { return guide->state() == 4; }, kWait));
    EXPECT_EQ(guide->vav()->macAddress(), dongle->armbandAddress(1));
    EXPECT_EQ(guide->priority(guide->vav()), GuideWindow::kModePriority);
    for (const std::string& line : dongle->lines())
        EXPECT_NE(line.rfind("WRITE 0 0x0003 ", 0), 0u) << "the other armband was renamed: " << line;
}

TEST_F(GuideWindowTest, AnArmbandThatDropsItsLinkBeforeItIsNamedIsNamedOnceItIsBack)
{
    start();
    // Between the attach and the guide hearing of it the armband drops its
    // link and stays away, so that the name cannot be written then.
    bool dropped = false;
    QObject::connect(hub.get(), &QHub::attached, hub.get(), [&](QVav&) {
        if (std::exchange(dropped, true))
            return;
        ASSERT_TRUE(dongle->command("sleep 0"));
        ASSERT_TRUE(dongle->waitForLine(
            [](const std::string& line) { return line.rfind("DISCONNECTED 0 ", 0) == 0; }, kWait).has_value());
        // The hub's transport thread takes the simulator's event a moment later
        // (seconds, on a loaded machine under a sanitizer).
        std::this_thread::sleep_for(3s);
    });
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    QSignalSpy setUp(&guide->wrapper(), &GuideWindowWrapper::completedVavSetupChanged);
    guide->wrapper().setEnteredVavName(QStringLiteral("Ann"));
    guide->wrapper().setVavMacAddress(QString::fromStdString(dongle->armbandMacs().at(0)));
    ASSERT_TRUE(eventually([&] { return guide->state() >= 2; }, kWait));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(guide->state(), 2u);
    EXPECT_FALSE(guide->wrapper().completedVavSetup());
    EXPECT_EQ(setUp.count(), 0);

    // Set up only once the name is on the armband, after it connected again.
    ASSERT_TRUE(dongle->command("wake 0"));
    ASSERT_TRUE(eventually([&] { return guide->state() == 4; }, kWait));
    EXPECT_EQ(setUp.count(), 1);
    EXPECT_TRUE(simSaw([](const std::string& line) {
        return line.rfind("WRITE 0 0x0003 ", 0) == 0 && line.find(hexOf("Ann")) != std::string::npos;
    }));
    EXPECT_EQ(PairedOrvs::instance().name(dongle->armbandAddress(0)), QStringLiteral("Ann"));
}

TEST_F(GuideWindowTest, AMalformedMacStartsNoAttachAndNoRegistrationCheck)
{
    start();
    server->answer("/v2/devices", LoopbackServer::Answer::reply(200, "{\"count\":0}"));
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());

    // The window will not go on with a misplaced separator.
    ASSERT_NO_FATAL_FAILURE(typeInto("macField", QStringLiteral("6655-44-33-22-11-")));
    EXPECT_FALSE(findItem(*guide, "macNext")->isEnabled());
    EXPECT_TRUE(findItem(*guide, "macError")->isVisible());
    shoot("mac-malformed");

    // Nor does the window's object, whatever QML hands it.
    GuideWindowWrapper& qml = guide->wrapper();
    qml.setEnteredVavName(QStringLiteral("Ann's band"));
    for (const char* text : {"6655-44-33-22-11-", "01-00-ee-ff-c0", "01-00-ee-ff-c0-00-11", "01:00:ee:ff:c0:00",
                             "01-00-ee-ff-c0-0g", "0-100-ee-ff-c0-00", ""}) {
        qml.setVavMacAddress(QString::fromLatin1(text));
        EXPECT_EQ(guide->macAddress(), 0u) << text;
        EXPECT_EQ(guide->state(), 0u) << text;
        EXPECT_EQ(qml.registrationState(), uint(QmlVavIdConstants::Unknown)) << text;
        EXPECT_FALSE(hub->isAttaching()) << text;
    }

    // The first request the device service sees is the one for the good MAC.
    qml.setVavMacAddress(QStringLiteral("01-00-EE-FF-C0-00"));
    EXPECT_EQ(guide->macAddress(), dongle->armbandAddress(0)) << "either case";
    ASSERT_TRUE(eventually([&] { return !deviceTargets().empty(); }, kWait));
    ASSERT_TRUE(eventually([&] { return guide->state() == 4; }, kWait));
    EXPECT_EQ(deviceTargets().size(), 1u);
    EXPECT_EQ(deviceTargets().at(0).rfind("/v2/devices?macAddress=0100EEFFC000&", 0), 0u) << deviceTargets().at(0);

    // The user types the same address and keeps the proposed name: the
    // armband set up already leads on to registration, and skipping it is
    // reported with the armband's MAC text.
    ASSERT_NO_FATAL_FAILURE(typeInto("macField", QStringLiteral("01-00-ee-ff-c0-00")));
    ASSERT_NO_FATAL_FAILURE(click("macNext"));
    ASSERT_EQ(page(), "name");
    ASSERT_NO_FATAL_FAILURE(click("nameNext"));
    ASSERT_EQ(page(), "register");
    ASSERT_NO_FATAL_FAILURE(click("skipRegistration"));
    EXPECT_EQ(page(), "sync");
    EXPECT_TRUE(eventually([&] { return usageEventPosted(*server, "VavIdRegistrationSkipped", "01-00-ee-ff-c0-00"); }));
}

TEST_F(GuideWindowTest, ClosingBeforeTheArmbandIsSetUpAsksFirst)
{
    start();
    makeGuide();
    QSignalSpy completed(guide.data(), &GuideWindow::completed);
    ASSERT_NO_FATAL_FAILURE(showGuide());
    EXPECT_TRUE(guide->windowFocused());
    EXPECT_TRUE(guide->wrapper().askForAccessibilityPerms()) << "nothing to ask for on this desktop";
    const unsigned long window = x11::windowId(guide->windowHandle());

    // Cancel: the guide stays.
    BoxAnswer cancel;
    answerNextBox(QStringLiteral("Cancel"), cancel);
    x11::sendDeleteWindow(window);
    ASSERT_TRUE(eventually([&] { return cancel.seen; }, kWait));
    QTest::qWait(200);
    EXPECT_EQ(cancel.text, QString::fromUtf8("You haven\xE2\x80\x99t set up your Vav armband."));
    EXPECT_EQ(cancel.informativeText,
              QStringLiteral("The Getting Started guide helps you set up your Vav armband. You can also use the "
                             "Armband Manager to connect to your Vav armband."));
    EXPECT_EQ(cancel.buttons.size(), 2);
    EXPECT_TRUE(cancel.buttons.contains(QStringLiteral("Cancel")));
    EXPECT_TRUE(cancel.buttons.contains(QStringLiteral("Close")));
    EXPECT_EQ(cancel.defaultButton, QStringLiteral("Close"));
    ASSERT_FALSE(guide.isNull());
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(completed.count(), 0);
    EXPECT_TRUE(interpreter.isRegistered(guide.data()));

    // "Close": the guide goes, its modes with it, and deletes itself; what
    // the user did reaches the event service.
    BoxAnswer close;
    answerNextBox(QStringLiteral("Close"), close);
    x11::sendDeleteWindow(window);
    ASSERT_TRUE(eventually([&] { return guide.isNull(); }, kWait));
    EXPECT_TRUE(close.seen);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(interpreter.isRegistered(nullptr), false);
    ASSERT_TRUE(eventually([&] { return contains(postedGuideEvents(*server), "WindowClosed"); }, kWait));
    const std::vector<std::string> events = postedGuideEvents(*server);
    EXPECT_EQ(std::count(events.begin(), events.end(), "WindowCloseAttempt"), 2);
    EXPECT_TRUE(contains(events, "WindowFocusIn"));
    EXPECT_TRUE(contains(events, "AccessibilityDialogNotRequired"));
    EXPECT_TRUE(contains(events, "PageChanged"));
}

TEST_F(GuideWindowTest, TheApplicationClosingTheGuideWhileItAsksClosesItOnceTheQuestionHasGone)
{
    start();
    makeGuide();
    QSignalSpy completed(guide.data(), &GuideWindow::completed);
    ASSERT_NO_FATAL_FAILURE(showGuide());

    // While the question is open the application closes the guide (an
    // armband with old firmware attaching does so): the question goes, and
    // the guide after it.
    QPointer<QMessageBox> question;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        closer.stop();
        question = box;
        guide->wrapper().closeGuide();
    });
    closer.start(50);
    x11::sendDeleteWindow(x11::windowId(guide->windowHandle()));
    ASSERT_TRUE(eventually([&] { return guide.isNull(); }, kWait));
    EXPECT_TRUE(question.isNull());
    EXPECT_EQ(completed.count(), 1);
    EXPECT_FALSE(interpreter.isRegistered(nullptr));
    ASSERT_TRUE(eventually([&] { return contains(postedGuideEvents(*server), "WindowClosed"); }, kWait));
}

TEST_F(GuideWindowTest, WithAnArmbandPairedTheGuideSkipsPairingAndClosesWithoutAsking)
{
    start();
    QVav* paired = attachFirst(0);
    ASSERT_NE(paired, nullptr);
    ASSERT_TRUE(PairedOrvs::instance().hasPairedOrvs());
    dongle->skipPending();

    makeGuide();
    QSignalSpy started(guide.data(), &GuideWindow::started);
    QSignalSpy completed(guide.data(), &GuideWindow::completed);
    ASSERT_NO_FATAL_FAILURE(showGuide());
    EXPECT_FALSE(guide->includePairing());
    EXPECT_EQ(guide->state(), 4u);
    EXPECT_TRUE(guide->wrapper().completedVavSetup());
    EXPECT_EQ(guide->vav(), paired);
    EXPECT_EQ(guide->rootContext()->contextProperty("includePairing"), QVariant(false));
    EXPECT_EQ(page(), "sync") << "no pairing pages";
    EXPECT_TRUE(simSaw(modeLine("0", kGuideModes))) << "the guide's modes reach the armband it opened with";
    // Each guide goes by the tray's name for it, in its header and title.
    const QString gettingStarted = QStringLiteral("Getting Started");
    const QString presentations = QStringLiteral("Vav for Presentations");
    const QString menuMouseKeyboard = QStringLiteral("Vav Mouse and Keyboard");
    EXPECT_EQ(text("header"), gettingStarted);
    EXPECT_EQ(guide->windowTitle(), gettingStarted);

    // The shorter guides start over in the same window.
    Q_EMIT guide->wrapper().showGuide(GuideContent::Presentations);
    ASSERT_TRUE(eventually([&] { return page() == "presentations"; }));
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(guide->rootContext()->contextProperty("guideContentType").toUInt(), uint(GuideContent::Presentations));
    EXPECT_TRUE(gesture("fistTwistDetector")->isEnabled()) << "the twist is practised here";
    EXPECT_FALSE(gesture("fistPullDownDetector")->isEnabled());
    EXPECT_EQ(text("header"), presentations);
    EXPECT_EQ(text("presentationsTitle"), presentations);
    EXPECT_EQ(guide->windowTitle(), presentations);
    shoot("presentations");
    ASSERT_NO_FATAL_FAILURE(click("presentationsDone"));
    ASSERT_TRUE(eventually([&] { return guide->isCompleted(); }));
    // The last page is the getting-started guide's, and says so; it offers
    // the shorter guides by their names.
    EXPECT_EQ(text("header"), gettingStarted);
    EXPECT_EQ(guide->windowTitle(), gettingStarted);
    EXPECT_EQ(text("presentationsGuide"), presentations);
    EXPECT_EQ(text("menuMouseKeyboardGuide"), menuMouseKeyboard);
    shoot("completed-after-presentations");
    EXPECT_FALSE(gesture("fistTwistDetector")->isEnabled());
    EXPECT_EQ(completed.count(), 1);
    EXPECT_TRUE(simSaw(modeLine("0", kBaseModes)));

    // The completed page offers the other guide.
    ASSERT_NO_FATAL_FAILURE(click("menuMouseKeyboardGuide"));
    ASSERT_TRUE(eventually([&] { return page() == "menuMouseKeyboard"; }));
    EXPECT_EQ(started.count(), 3);
    EXPECT_TRUE(gesture("fistPullDownDetector")->isEnabled()) << "the pull-down is practised here";
    EXPECT_FALSE(gesture("fistTwistDetector")->isEnabled());
    ASSERT_NE(findItem(*guide, "pullDownProgress"), nullptr);
    EXPECT_FALSE(guide->isCompleted());
    EXPECT_EQ(text("header"), menuMouseKeyboard);
    EXPECT_EQ(text("menuMouseKeyboardTitle"), menuMouseKeyboard);
    EXPECT_EQ(guide->windowTitle(), menuMouseKeyboard);
    shoot("menu-mouse-keyboard");

    // Set up already: closing asks nothing.
    BoxAnswer none;
    answerNextBox(QStringLiteral("Cancel"), none);
    x11::sendDeleteWindow(x11::windowId(guide->windowHandle()));
    ASSERT_TRUE(eventually([&] { return guide.isNull(); }, kWait));
    EXPECT_FALSE(none.seen);
    EXPECT_EQ(completed.count(), 2);
}

TEST_F(GuideWindowTest, AfterThePosesANewerCachedFirmwareIsOffered)
{
    start({"--fault", "armband-firmware=1.5.19.2"});
    ASSERT_TRUE(QDir().mkpath(folders.filePath("cache")));
    QFile image(folders.filePath("cache/1.6.0.2.hex"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(":00000001FF\n");
    image.close();
    ASSERT_NE(attachFirst(0), nullptr);

    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    ASSERT_EQ(page(), "sync");
    ASSERT_TRUE(dongle->command("sync 0 right"));
    ASSERT_TRUE(eventually([&] { return page() == "gestures"; }, kWait));
    ASSERT_NO_FATAL_FAILURE(makeThePoses());
    ASSERT_TRUE(eventually([&] { return page() == "firmware"; }, kWait));
    shoot("firmware");

    // No bootloader drive: the update does not start, and the window says so.
    ASSERT_NO_FATAL_FAILURE(click("updateFirmware"));
    EXPECT_FALSE(guide->firmwareUpdater().isUpdating());
    EXPECT_FALSE(findItem(*guide, "firmwareResult")->property("text").toString().isEmpty());
    ASSERT_NO_FATAL_FAILURE(click("skipFirmware"));
    EXPECT_TRUE(guide->isCompleted());
}

// An armband already plugged in in bootloader mode when the page shows: the
// first "Update now" starts the update, though it is also what starts
// looking for the drive.
TEST_F(GuideWindowTest, TheFirstUpdateNowFindsAnArmbandAlreadyPluggedIn)
{
    start({"--fault", "armband-firmware=1.5.19.2"});
    ASSERT_TRUE(QDir().mkpath(folders.filePath("cache")));
    QFile image(folders.filePath("cache/1.6.0.2.hex"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(":00000001FF\n");
    image.close();
    ASSERT_NE(attachFirst(0), nullptr);
    QTemporaryDir drive;
    QFile address(QDir(drive.path()).filePath("BAA467DY.AA"));
    ASSERT_TRUE(address.open(QIODevice::WriteOnly));
    address.close();
    drives.setDrive(UsbDetector::kVendorId, UsbDetector::kProductId, drive.path());

    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    ASSERT_TRUE(dongle->command("sync 0 right"));
    ASSERT_TRUE(eventually([&] { return page() == "gestures"; }, kWait));
    ASSERT_NO_FATAL_FAILURE(makeThePoses());
    ASSERT_TRUE(eventually([&] { return page() == "firmware"; }, kWait));

    ASSERT_NO_FATAL_FAILURE(click("updateFirmware"));
    EXPECT_TRUE(guide->firmwareUpdater().isUpdating());
    EXPECT_EQ(findItem(*guide, "firmwareResult")->property("text").toString(), QString());
    EXPECT_TRUE(eventually([&] { return QFile::exists(QDir(drive.path()).filePath("file.hex")); }, kWait));
    shoot("firmware-updating");
}

} // namespace

namespace {

// What the user ends up calling the armband after correcting the address.
struct AddressCorrection {
    const char* label;
    // Typed into the name field after the correction; null: left as it was.
    const char* newName;
};

void PrintTo(const AddressCorrection& correction, std::ostream* out)
{
    *out << correction.label;
}

class GuideAddressCorrectionTest : public GuideWindowTest, public ::testing::WithParamInterface<AddressCorrection> {};

// A mistyped address, corrected after Connect: the corrected address attaches
// the armband under the name entered before while the user is back on the
// name page; Connect then goes on to registration with the name shown, and
// the armband carries that name.
TEST_P(GuideAddressCorrectionTest, ConnectAfterCorrectingTheAddressLeadsOnToRegistration)
{
    start();
    server->answer("/v2/devices", LoopbackServer::Answer::reply(200, "{\"count\":0}"));
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    const std::uint64_t address = dongle->armbandAddress(0);

    ASSERT_NO_FATAL_FAILURE(typeInto("macField", QStringLiteral("01-00-ee-ff-c0-99")));
    pressEnter();
    ASSERT_EQ(page(), "name");
    ASSERT_NO_FATAL_FAILURE(typeInto("nameField", QStringLiteral("First try")));
    pressEnter();
    ASSERT_EQ(page(), "connecting");
    EXPECT_EQ(guide->state(), 1u);
    QQuickItem* noAnswer = findItem(*guide, "noAnswer");
    ASSERT_NE(noAnswer, nullptr);
    EXPECT_FALSE(noAnswer->isVisible()) << "said before the armband had time to answer";

    // Nothing answers at that address: after a while the page says so, and
    // the way back to the address stays; back to check it.
    ASSERT_TRUE(eventually([&] { return noAnswer->isVisible(); }, kWait));
    EXPECT_EQ(noAnswer->property("text").toString(),
              QStringLiteral("No armband with the address 01-00-ee-ff-c0-99 answered. Check that it is the address "
                             "printed inside the armband; the guide goes on by itself once the armband answers."));
    EXPECT_EQ(page(), "connecting");
    EXPECT_TRUE(findItem(*guide, "connectingBack")->isVisible());
    shoot("connecting-no-answer");
    ASSERT_NO_FATAL_FAILURE(click("connectingBack"));
    ASSERT_EQ(page(), "mac");
    ASSERT_NO_FATAL_FAILURE(typeInto("macField", QString::fromStdString(dongle->armbandMacs().at(0))));
    ASSERT_NO_FATAL_FAILURE(click("macNext"));
    ASSERT_EQ(page(), "name");
    ASSERT_TRUE(eventually([&] { return guide->state() == 4; }, kWait)) << "attached under the name entered first";
    EXPECT_EQ(guide->vav()->macAddress(), address);

    const QString name = GetParam().newName ? QString::fromUtf8(GetParam().newName) : QStringLiteral("First try");
    if (GetParam().newName) {
        ASSERT_NO_FATAL_FAILURE(typeInto("nameField", name));
    }
    ASSERT_EQ(findItem(*guide, "nameField")->property("text").toString(), name);
    dongle->skipPending();
    ASSERT_NO_FATAL_FAILURE(click("nameNext"));
    ASSERT_TRUE(eventually([&] { return page() == "register"; }, kWait)) << "shown instead: " << page();
    EXPECT_EQ(guide->state(), 4u);
    EXPECT_TRUE(guide->wrapper().completedVavSetup());
    EXPECT_EQ(guide->vav()->macAddress(), address);
    if (GetParam().newName) {
        EXPECT_TRUE(simSaw([&](const std::string& line) {
            return line.rfind("WRITE 0 0x0003 ", 0) == 0 && line.find(hexOf(name.toStdString())) != std::string::npos;
        }));
    }
    ASSERT_TRUE(eventually([&] { return PairedOrvs::instance().name(address) == name; }, kWait))
        << PairedOrvs::instance().name(address).toStdString();
    shoot(QStringLiteral("register-after-correction-") + QString::fromLatin1(GetParam().label));

    // Registered under that name, and on to the sync.
    ASSERT_TRUE(eventually([&] { return guide->wrapper().registrationState() == QmlVavIdConstants::NotRegistered; }));
    ASSERT_NO_FATAL_FAILURE(typeInto("emailField", QStringLiteral("ann@example.org")));
    ASSERT_NO_FATAL_FAILURE(click("registerButton"));
    ASSERT_TRUE(eventually([&] { return page() == "sync"; }, kWait));
    std::optional<std::string> post;
    for (const std::string& request : server->requests()) {
        if (request.rfind("POST /v2/devices ", 0) == 0)
            post = vavtest::bodyOf(request);
    }
    ASSERT_TRUE(post.has_value());
    EXPECT_NE(post->find("\"deviceName\":\"" + name.toStdString() + "\""), std::string::npos) << *post;
}

INSTANTIATE_TEST_SUITE_P(Names, GuideAddressCorrectionTest,
                         ::testing::Values(AddressCorrection{"renamed", "Ann's band"},
                                           AddressCorrection{"same-name", nullptr}),
                         [](const ::testing::TestParamInfo<AddressCorrection>& info) {
                             return std::string(info.param.newName ? "Renamed" : "SameName");
                         });

// Enter in a field the page's button will not take yet: nothing happens.
TEST_F(GuideWindowTest, EnterDoesNothingWhileThePagesButtonIsDisabled)
{
    start();
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());

    for (const char* mac : {"6655-44-33-22-11-", "01-00-ee-ff-c0", "01-00-ee-ff-c0-0g"}) {
        ASSERT_NO_FATAL_FAILURE(typeInto("macField", QString::fromLatin1(mac)));
        ASSERT_FALSE(findItem(*guide, "macNext")->isEnabled()) << mac;
        pressEnter();
        QCoreApplication::processEvents();
        EXPECT_EQ(page(), "mac") << mac;
        EXPECT_EQ(guide->macAddress(), 0u) << mac;
    }

    ASSERT_NO_FATAL_FAILURE(typeInto("macField", QStringLiteral("01-00-ee-ff-c0-99")));
    pressEnter();
    ASSERT_EQ(page(), "name");
    for (const char* name : {"", "   "}) {
        ASSERT_NO_FATAL_FAILURE(typeInto("nameField", QString::fromLatin1(name)));
        ASSERT_FALSE(findItem(*guide, "nameNext")->isEnabled());
        pressEnter();
        QCoreApplication::processEvents();
        EXPECT_EQ(page(), "name") << "'" << name << "'";
        EXPECT_TRUE(guide->name().isEmpty()) << "'" << name << "'";
        EXPECT_EQ(guide->state(), 0u) << "'" << name << "'";
        EXPECT_FALSE(hub->isAttaching()) << "'" << name << "'";
    }
}

// The address hint guides while an address is typed and warns only once a
// whole one is there, or Enter asked to go on with a part. Enter leads on to
// the name, typed at once over the proposal. The hint under the name shows
// only once an edit went past what the armband stores.
TEST_F(GuideWindowTest, TheAddressAndNameFieldsSayWhatTheyTakeAndEnterLeadsFromOneToTheOther)
{
    start();
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    QQuickItem* macHint = findItem(*guide, "macError");
    ASSERT_NE(macHint, nullptr);
    const QColor warning = accentColour();
    const auto macHintColour = [&] { return macHint->property("color").value<QColor>(); };
    ASSERT_NO_FATAL_FAILURE(typeInto("macField", QStringLiteral("01-00-ee")));
    EXPECT_TRUE(macHint->isVisible());
    EXPECT_NE(macHintColour(), warning) << "a part typed so far is no mistake";
    EXPECT_TRUE(shootShowing("mac-typing", {"macField", "macError"}));
    pressEnter();
    EXPECT_EQ(page(), "mac");
    EXPECT_EQ(macHintColour(), warning) << "Enter with a part of an address";
    QTest::keyClicks(guide.data(), QStringLiteral("-ff-c0-9g"));
    EXPECT_TRUE(macHint->isVisible());
    EXPECT_EQ(macHintColour(), warning) << "a whole address that is not one";
    EXPECT_TRUE(shootShowing("mac-malformed-whole", {"macField", "macError"}));
    QTest::keyClick(guide.data(), Qt::Key_Backspace);
    EXPECT_NE(macHintColour(), warning) << "being typed again";
    QTest::keyClick(guide.data(), Qt::Key_9);
    EXPECT_FALSE(macHint->isVisible());

    pressEnter();
    ASSERT_EQ(page(), "name");
    QQuickItem* nameField = findItem(*guide, "nameField");
    EXPECT_TRUE(nameField->hasActiveFocus()) << "typing goes on in the name";
    QQuickItem* hint = findItem(*guide, "nameTooLong");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->property("text").toString(), QStringLiteral("At most 20 bytes"));
    EXPECT_FALSE(hint->isVisible()) << "the proposed name fits";

    // Twenty bytes fit; the twenty-first key is refused and the hint says why.
    QTest::keyClicks(guide.data(), QStringLiteral("abcdefghijklmnopqrst"));
    EXPECT_EQ(nameField->property("text").toString(), QStringLiteral("abcdefghijklmnopqrst"))
        << "typed over the proposal";
    EXPECT_FALSE(hint->isVisible()) << "exactly at the limit";
    QTest::keyClick(guide.data(), Qt::Key_U);
    EXPECT_EQ(findItem(*guide, "nameField")->property("text").toString(), QStringLiteral("abcdefghijklmnopqrst"));
    EXPECT_TRUE(hint->isVisible());
    shoot("name-too-long");

    // A two-byte letter where one byte is left: refused as well.
    QTest::keyClick(guide.data(), Qt::Key_Backspace);
    EXPECT_FALSE(hint->isVisible());
    QTest::sendKeyEvent(QTest::Click, guide.data(), Qt::Key_Adiaeresis, QString::fromUtf8("\xC3\xA4"),
                        Qt::NoModifier);
    EXPECT_EQ(findItem(*guide, "nameField")->property("text").toString(), QStringLiteral("abcdefghijklmnopqrs"));
    EXPECT_TRUE(hint->isVisible());
    QTest::keyClick(guide.data(), Qt::Key_Backspace);
    EXPECT_FALSE(hint->isVisible());
}

// Opened over an armband that is synced already, the guide goes on to the
// poses; an armband that syncs while another page shows passes the sync page
// by when the guide gets there. The registration's failure, and its retry,
// on the way.
TEST_F(GuideWindowTest, TheSyncPageIsPassedOverForASyncedArmband)
{
    start();
    QVav* paired = attachFirst(0);
    ASSERT_NE(paired, nullptr);
    ASSERT_TRUE(dongle->command("sync 0 right"));
    ASSERT_TRUE(eventually([&] { return paired->armSynced(); }, kWait));
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    EXPECT_EQ(page(), "gestures");
    ASSERT_NO_FATAL_FAILURE(makeThePoses());
    EXPECT_TRUE(eventually([&] { return guide->isCompleted(); }, kWait));
}

// What became of each registration request, as the page tells it: answered
// with an error (a reply it cannot read, an HTTP error), not reached, under
// way.
TEST_F(GuideWindowTest, AnArmbandSyncedDuringRegistrationPassesTheSyncPageByAfterARetriedRegistration)
{
    start();
    server->answer("/v2/devices", LoopbackServer::Answer::reply(200, "<html>Moved elsewhere</html>"));
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    ASSERT_NO_FATAL_FAILURE(typeInto("macField", QString::fromStdString(dongle->armbandMacs().at(0))));
    pressEnter();
    ASSERT_NO_FATAL_FAILURE(typeInto("nameField", QStringLiteral("Ann's band")));
    pressEnter();
    ASSERT_TRUE(eventually([&] { return page() == "register"; }, kWait));

    // The service's answer to the query cannot be read: the page says that
    // it answered with an error, and stays. So it does for an HTTP error.
    const QString failed =
        QStringLiteral("The registration service answered with an error. You can try again or skip this step.");
    ASSERT_TRUE(eventually([&] { return text("registrationStatus") == failed; }, kWait))
        << text("registrationStatus").toStdString();
    server->answer("/v2/devices", LoopbackServer::Answer::reply(500, "{}"));
    ASSERT_NO_FATAL_FAILURE(typeInto("emailField", QStringLiteral("ann@example.org")));
    ASSERT_NO_FATAL_FAILURE(click("registerButton"));
    const auto registrationPosts = [&] {
        const std::vector<std::string> requests = server->requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const std::string& request) { return request.rfind("POST /v2/devices ", 0) == 0; });
    };
    ASSERT_TRUE(eventually(
        [&] {
            return registrationPosts() == 1
                && guide->wrapper().registrationState() == QmlVavIdConstants::RequestFailed;
        },
        kWait));
    EXPECT_EQ(text("registrationStatus"), failed);
    EXPECT_EQ(page(), "register");
    EXPECT_TRUE(shootShowing("register-failed", {"registrationStatus"}));

    // A service that hangs up without an answer was not reached.
    server->answer("/v2/devices", LoopbackServer::Answer::close());
    ASSERT_NO_FATAL_FAILURE(click("registerButton"));
    const QString unreachable =
        QStringLiteral("The registration service could not be reached. You can try again or skip this step.");
    ASSERT_TRUE(eventually([&] { return text("registrationStatus") == unreachable; }, kWait))
        << text("registrationStatus").toStdString();
    EXPECT_TRUE(shootShowing("register-unreachable", {"registrationStatus"}));

    // Meanwhile the armband syncs; the retry goes through, slowly, the page
    // saying that it is trying, and the sync page is passed by.
    QVav* vav = guide->vav();
    ASSERT_TRUE(dongle->command("sync 0 right"));
    ASSERT_TRUE(eventually([&] { return vav->armSynced(); }, kWait));
    EXPECT_EQ(page(), "register");
    server->answer("/v2/devices", LoopbackServer::Answer::dripping("{}      ", 250ms));
    ASSERT_NO_FATAL_FAILURE(click("registerButton"));
    EXPECT_EQ(text("registrationStatus"), QString::fromUtf8("Registering\xE2\x80\xA6"));
    EXPECT_FALSE(findItem(*guide, "registerButton")->isEnabled());
    EXPECT_TRUE(shootShowing("register-trying", {"registrationStatus", "registerButton"}));
    ASSERT_TRUE(eventually([&] { return page() == "gestures"; }, kWait)) << page();
    EXPECT_EQ(guide->wrapper().registrationState(), uint(QmlVavIdConstants::Registered));
}

// Without a services URL the registration page says that no registration
// service is set up and offers to skip the step; nothing is asked of any
// service.
TEST_F(GuideWindowTest, WithoutARegistrationServiceTheRegistrationPageOffersToSkipIt)
{
    services.reset();
    start();
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    ASSERT_NO_FATAL_FAILURE(typeInto("macField", QString::fromStdString(dongle->armbandMacs().at(0))));
    ASSERT_NO_FATAL_FAILURE(click("macNext"));
    ASSERT_NO_FATAL_FAILURE(click("nameNext"));
    ASSERT_TRUE(eventually([&] { return page() == "register"; }, kWait)) << page();

    EXPECT_EQ(text("registrationStatus"), QStringLiteral("No registration service is set up, so your armband cannot "
                                                         "be registered now. Skip this step to go on."));
    for (const char* hidden : {"emailField", "marketingChoice", "registerButton"})
        EXPECT_FALSE(findItem(*guide, hidden)->isVisible()) << hidden;
    EXPECT_TRUE(findItem(*guide, "skipRegistration")->isVisible());
    shoot("register-no-service");
    ASSERT_NO_FATAL_FAILURE(click("skipRegistration"));
    EXPECT_EQ(page(), "sync");
    EXPECT_EQ(guide->wrapper().registrationState(), uint(QmlVavIdConstants::Unknown)) << "nothing was asked";
    EXPECT_TRUE(deviceTargets().empty());
}

// A paired armband out of reach when the guide opens: the guide takes it up
// once it attaches, and goes on once it syncs.
TEST_F(GuideWindowTest, AGuideOpenedWhileThePairedArmbandIsAwayTakesItUpWhenItComes)
{
    start();
    const std::uint64_t address = dongle->armbandAddress(0);
    PairedOrvs::instance().addArmband(address, vav::FirmwareVersion{1, 5, 0, 2});
    PairedOrvs::instance().setAttached(address, true);
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    ASSERT_FALSE(guide->includePairing());
    EXPECT_EQ(page(), "sync");
    EXPECT_EQ(text("syncStatus"), QString::fromUtf8("Waiting for your armband to connect\xE2\x80\xA6"));

    // As the application does for its paired armbands.
    hub->pairWithAny({address});
    ASSERT_TRUE(eventually([&] { return guide->vav() != nullptr; }, kWait));
    EXPECT_EQ(guide->vav()->macAddress(), address);
    EXPECT_EQ(qvariant_cast<QObject*>(guide->rootContext()->contextProperty("vav")), guide->vav());
    EXPECT_TRUE(eventually([&] { return text("syncStatus") == QString::fromUtf8("Waiting for the sync gesture\xE2\x80\xA6"); }));
    EXPECT_TRUE(simSaw(modeLine("0", kGuideModes))) << "the guide's modes reach it";
    shoot("sync-waiting");

    ASSERT_TRUE(dongle->command("sync 0 right"));
    ASSERT_TRUE(eventually([&] { return page() == "gestures"; }, kWait));
}

// The armband goes away while the sync page or the poses show: the page says
// so, and goes on where it was once the armband is back.
TEST_F(GuideWindowTest, TheSyncAndPosesPagesSayWhenTheArmbandIsAwayAndGoOnOnceItIsBack)
{
    start();
    ASSERT_NE(attachFirst(0), nullptr);
    makeGuide();
    ASSERT_NO_FATAL_FAILURE(showGuide());
    ASSERT_EQ(page(), "sync");
    const QString waiting = QString::fromUtf8("Waiting for the sync gesture\xE2\x80\xA6");
    const QString away = QString::fromUtf8("Your armband is not connected\xE2\x80\xA6");
    ASSERT_EQ(text("syncStatus"), waiting);

    ASSERT_TRUE(dongle->command("sleep 0"));
    ASSERT_TRUE(eventually([&] { return text("syncStatus") == away; }, kWait)) << text("syncStatus").toStdString();
    shoot("sync-armband-away");
    ASSERT_TRUE(dongle->command("wake 0"));
    ASSERT_TRUE(eventually([&] { return text("syncStatus") == waiting; }, kWait)) << text("syncStatus").toStdString();
    ASSERT_TRUE(dongle->command("sync 0 right"));
    ASSERT_TRUE(eventually([&] { return page() == "gestures"; }, kWait));

    // One pose made, then the armband goes.
    QQuickItem* awayHint = findItem(*guide, "armbandAway");
    ASSERT_NE(awayHint, nullptr);
    EXPECT_FALSE(awayHint->isVisible());
    ASSERT_TRUE(dongle->command("pose 0 fist"));
    ASSERT_TRUE(eventually([&] { return poseIndex() == 1; }, kWait));
    ASSERT_TRUE(dongle->command("pose 0 rest"));
    ASSERT_TRUE(dongle->command("sleep 0"));
    ASSERT_TRUE(eventually([&] { return awayHint->isVisible(); }, kWait));
    EXPECT_EQ(awayHint->property("text").toString(), away);
    shoot("gestures-armband-away");
    ASSERT_TRUE(dongle->command("wake 0"));
    ASSERT_TRUE(eventually([&] { return !awayHint->isVisible(); }, kWait));
    EXPECT_EQ(poseIndex(), 1) << "the poses go on where they were";
    ASSERT_TRUE(dongle->command("pose 0 waveIn"));
    ASSERT_TRUE(eventually([&] { return poseIndex() == 2; }, kWait));
}

} // namespace
