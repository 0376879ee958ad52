// The custom calibration flow end to end: the real hub library and transport
// on the simulated dongle, the trainer's window from a factory, the gathered
// training data posted to a loopback server. Failures (the armband asleep
// mid-gather or at upload) must show as failures, and closing, stopping or
// destroying in the middle of a gather must leave nothing dangling.

#include "datacollection/Trainer.h"

#include "apps/GestureOverlay.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "datacollection/ApplicationUuid.h"
#include "services/Preferences.h"
#include "services/QmlViewTypeWidget.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/tools/support/SimulatedDongle.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using shelltest::eventually;
using vavtest::SimulatedDongle;
using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(60s);

// The poses the armband can learn: rest to fingers spread.
constexpr uint kTrainablePoses = 5;

bool isModeLine(const std::string& line, const std::string& armband, const std::string& fields)
{
    return line.rfind("MODE " + armband + " ", 0) == 0 && line.find(fields) != std::string::npos;
}

// An armband on a simulated dongle, followed by a register, a mode
// interpreter and a gesture overlay as the application has them, and the
// trainer under test with a plain window from its factory.
class TrainerTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> simulatorArguments)
    {
        shelltest::windowTestApp();
        Preferences::instance().setAllowDataCollection(true);
        simulatorArguments.insert(simulatorArguments.end(), {"--fault", "unlock-ms=600000"});
        dongle = std::make_unique<SimulatedDongle>(simulatorArguments);
        hub = std::make_unique<QHub>();
        handler = std::make_unique<bridgetest::ActiveOrvsKeeper>(orvs);
        handler->connectTo(*hub);
        interpreter.followConnections(*hub);
        overlay = std::make_unique<GestureOverlay>(nullptr, nullptr, nullptr, &orvs);
        ASSERT_TRUE(vavtest::reachDongle(*dongle, *hub, kWait));
        ASSERT_TRUE(vavtest::attachArmband(*hub, [&] { return orvs.preferredVav(); }, kWait));
        vav = orvs.preferredVav();
        mac = vav->macAddress();
        trainer = std::make_unique<Trainer>(overlay.get(), interpreter, *hub, orvs);
        trainer->setWindowFactory([this](Trainer& made, QHub& madeHub, QVav* forVav) {
            EXPECT_EQ(&made, trainer.get());
            EXPECT_EQ(&madeHub, hub.get());
            EXPECT_EQ(forVav, vav.data());
            ++windowsMade;
            return new QmlViewTypeWidget();
        });
        dataCollected = std::make_unique<QSignalSpy>(trainer.get(), &Trainer::dataCollected);
        gatherFailed = std::make_unique<QSignalSpy>(trainer.get(), &Trainer::dataCollectionFailed);
        classifierChanged = std::make_unique<QSignalSpy>(trainer.get(), &Trainer::classifierChanged);
        classifierFailed = std::make_unique<QSignalSpy>(trainer.get(), &Trainer::classifierChangeFailed);
        QObject::connect(trainer.get(), &Trainer::collectionProgressChanged, trainer.get(), [this] {
            offMainThread |= QThread::currentThread() != qApp->thread();
            progress.push_back(trainer->collectionProgress());
        });
        QObject::connect(trainer.get(), &Trainer::dataCollected, trainer.get(),
                         [this] { offMainThread |= QThread::currentThread() != qApp->thread(); });
    }

    void TearDown() override
    {
        dataCollected.reset();
        gatherFailed.reset();
        classifierChanged.reset();
        classifierFailed.reset();
        trainer.reset();
        handler.reset();
        hub.reset();
        // The badges the armbands' departure retired go as the application's
        // event loop would let them go, before their overlay does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        overlay.reset();
    }

    // Opens the window and starts a dataset for the armband.
    void openAndStart()
    {
        trainer->createCustomProfile(mac);
        ASSERT_TRUE(trainer->window());
        trainer->startTraining(mac);
        ASSERT_TRUE(trainer->hasDataset());
    }

    ::testing::AssertionResult gather(uint pose)
    {
        const int before = dataCollected->count();
        const int failedBefore = gatherFailed->count();
        trainer->collectData(pose);
        if (!eventually([&] { return dataCollected->count() > before || gatherFailed->count() > failedBefore; },
                        kWait))
            return ::testing::AssertionFailure() << "pose " << pose << ": no outcome";
        if (gatherFailed->count() > failedBefore)
            return ::testing::AssertionFailure()
                   << "pose " << pose << ": " << gatherFailed->last().at(1).toString().toStdString();
        if (dataCollected->last().at(0).toUInt() != pose)
            return ::testing::AssertionFailure() << "another pose reported";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<SimulatedDongle> dongle;
    ActiveOrvs orvs;
    VavModeInterpreter interpreter;
    std::unique_ptr<QHub> hub;
    std::unique_ptr<bridgetest::ActiveOrvsKeeper> handler;
    std::unique_ptr<GestureOverlay> overlay;
    QPointer<QVav> vav;
    std::uint64_t mac = 0;
    std::unique_ptr<Trainer> trainer;
    int windowsMade = 0;
    std::vector<double> progress;
    bool offMainThread = false;
    std::unique_ptr<QSignalSpy> dataCollected;
    std::unique_ptr<QSignalSpy> gatherFailed;
    std::unique_ptr<QSignalSpy> classifierChanged;
    std::unique_ptr<QSignalSpy> classifierFailed;
};

// The whole calibration at the simulator's fast feature-vector rate and once
// at the armband's own 50 Hz.
class TrainerEndToEndTest : public TrainerTest, public ::testing::WithParamInterface<const char*> {
};

TEST_P(TrainerEndToEndTest, TrainsLoadsAndSendsACustomClassifier)
{
    start({"--fv-rate", GetParam()});
    vavtest::LoopbackServer server;
    vavtest::ScopedEnv services("VAV_CONNECT_SERVICES_URL", server.url().c_str());

    // Window open: the trainer's modes, the built-in classifier still on.
    dongle->skipPending();
    trainer->createCustomProfile(mac);
    ASSERT_TRUE(trainer->window());
    EXPECT_TRUE(trainer->window()->isVisible());
    EXPECT_TRUE(overlay->shouldForceHideWindows());
    EXPECT_TRUE(dongle->waitForLine([](const std::string& l) { return isModeLine(l, "0", "emg=5 imu=3 classifier=1"); },
                                    kWait));
    EXPECT_EQ(trainer->priority(vav), 3);
    EXPECT_TRUE(trainer->allowSleep(vav)) << "the armband may sleep while the window is open";

    // Training: the built-in classifier off.
    trainer->startTraining(mac);
    ASSERT_TRUE(trainer->hasDataset());
    EXPECT_TRUE(dongle->waitForLine([](const std::string& l) { return isModeLine(l, "0", "emg=5 imu=3 classifier=0"); },
                                    kWait));

    for (uint pose = 0; pose < kTrainablePoses; ++pose) {
        progress.clear();
        ASSERT_TRUE(gather(pose));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 0.0) << "each gather starts from nothing";
        EXPECT_EQ(trainer->collectionProgress(), 1.0) << "pose " << pose;
    }
    EXPECT_FALSE(offMainThread) << "progress and results arrive on the main thread";

    // Trained and loaded off the main thread; the outcome comes back to it.
    trainer->createAndLoadModel();
    EXPECT_TRUE(trainer->isUploading());
    trainer->createAndLoadModel(); // one at a time: ignored
    ASSERT_TRUE(eventually([&] { return !trainer->isUploading(); }, kWait));
    ASSERT_EQ(classifierChanged->count(), 1);
    EXPECT_EQ(classifierFailed->count(), 0);
    EXPECT_TRUE(dongle->waitForLine("UPLOAD 0 OK 7696 index=0", kWait));
    EXPECT_TRUE(eventually([&] { return vav->classifierType() == 1 && vav->hasCustomClassifier(); }, kWait))
        << "the armband runs its custom classifier";

    // Consent off sends nothing: a second send with consent on is the first
    // to arrive, told apart by its version.
    Preferences::instance().setAllowDataCollection(false);
    QCoreApplication::setApplicationVersion(QStringLiteral("0.0.0-off"));
    EXPECT_FALSE(trainer->sendCollectedData());
    Preferences::instance().setAllowDataCollection(true);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    EXPECT_TRUE(trainer->sendCollectedData());
    ASSERT_TRUE(server.waitForRequests(1, kWait));
    const std::vector<std::string> requests = server.requests();
    const QJsonObject document =
        QJsonDocument::fromJson(QByteArray::fromStdString(vavtest::bodyOf(requests.front()))).object();
    EXPECT_EQ(document.value("softwareVersion").toString(), "1.0.1") << "the send without consent left nothing";
    EXPECT_EQ(document.value("appId").toString(), QCoreApplication::applicationName());
    EXPECT_EQ(document.value("uuid").toString(), loadApplicationUuid());
    EXPECT_EQ(document.value("uuid").toString().size(), 36);
    EXPECT_EQ(document.value("data").toArray().size(), 505);
    EXPECT_EQ(requests.front().rfind("POST /event/ HTTP/1.1\r\n", 0), 0u);

    // Closing hands the armband back.
    dongle->skipPending();
    QPointer<QmlViewTypeWidget> window = trainer->window();
    trainer->closeTrainerWindow();
    EXPECT_FALSE(trainer->window());
    EXPECT_FALSE(trainer->hasDataset());
    EXPECT_FALSE(overlay->shouldForceHideWindows());
    EXPECT_TRUE(eventually([&] { return window.isNull(); }, kWait)) << "the window is deleted";
    EXPECT_TRUE(dongle->waitForLine([](const std::string& l) { return isModeLine(l, "0", "emg=0 imu=1 classifier=1"); },
                                    kWait));
    EXPECT_FALSE(interpreter.isRegistered(trainer.get()));
    EXPECT_EQ(windowsMade, 1);
}

INSTANTIATE_TEST_SUITE_P(FeatureVectorRates, TrainerEndToEndTest, ::testing::Values("500", "50"));

TEST_F(TrainerTest, OneWindowForOneArmbandAndNothingForAnArmbandNotHere)
{
    start({"--armbands", "2", "--fv-rate", "500"});
    trainer->createCustomProfile(0x112233445566);
    EXPECT_FALSE(trainer->window());
    EXPECT_EQ(windowsMade, 0);
    EXPECT_FALSE(interpreter.isRegistered(trainer.get()));
    EXPECT_FALSE(trainer->allowSleep(vav)) << "no window: the armband stays awake";

    trainer->createCustomProfile(mac);
    ASSERT_TRUE(trainer->window());
    QPointer<QmlViewTypeWidget> window = trainer->window();

    // A second armband: the window only comes back to the front, still for
    // the first one.
    const std::uint64_t other =
        mac == dongle->armbandAddress(0) ? dongle->armbandAddress(1) : dongle->armbandAddress(0);
    hub->attachByMacAddress(other);
    ASSERT_TRUE(eventually([&] { return orvs.vavForMacAddress(other) && orvs.vavForMacAddress(other)->isConnected(); },
                           kWait));
    window->hide();
    trainer->createCustomProfile(other);
    EXPECT_EQ(windowsMade, 1);
    EXPECT_EQ(trainer->window(), window.data());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(trainer->vav(), vav.data());
    EXPECT_EQ(trainer->priority(orvs.vavForMacAddress(other)), 0);
    EXPECT_EQ(trainer->priority(vav), 3);

    // Training the other armband leaves the first one's dataset behind: it is
    // freed, and the first armband's modes fall back.
    trainer->startTraining(mac);
    ASSERT_TRUE(trainer->hasDataset());
    ASSERT_TRUE(gather(0));
    dongle->skipPending();
    trainer->startTraining(other);
    EXPECT_EQ(trainer->vav(), orvs.vavForMacAddress(other));
    const std::string first = mac == dongle->armbandAddress(0) ? "0" : "1";
    EXPECT_TRUE(dongle->waitForLine([&](const std::string& l) { return isModeLine(l, first, "emg=0 imu=1"); },
                                    kWait));
    EXPECT_TRUE(trainer->hasDataset());
    trainer->createAndLoadModel();
    ASSERT_TRUE(eventually([&] { return !trainer->isUploading(); }, kWait));
    EXPECT_EQ(classifierChanged->count(), 0);
    ASSERT_EQ(classifierFailed->count(), 1) << "the new dataset has no samples";
}

TEST_F(TrainerTest, AnArmbandAsleepMidGatherOrAtUploadIsAFailureNeverASuccess)
{
    start({});
    openAndStart();

    // Asleep in the middle of a gather at 50 Hz. On a loaded machine the
    // gather can fill its pose before the armband is seen asleep; then the
    // armband wakes and the race is run again on a fresh dataset.
    bool cut = false;
    for (int attempt = 0; attempt < 5 && !cut; ++attempt) {
        if (attempt > 0) {
            ASSERT_TRUE(dongle->command("wake 0"));
            ASSERT_TRUE(eventually([&] { return vav->isConnected(); }, kWait));
            dataCollected->clear();
            trainer->startTraining(mac);
            ASSERT_TRUE(trainer->hasDataset());
        }
        trainer->collectData(1);
        ASSERT_TRUE(eventually([&] { return trainer->collectionProgress() > 0.0; }, kWait));
        ASSERT_TRUE(dongle->command("sleep 0"));
        ASSERT_TRUE(eventually([&] { return gatherFailed->count() == 1 || dataCollected->count() == 1; }, kWait));
        cut = gatherFailed->count() == 1;
    }
    ASSERT_TRUE(cut) << "every gather filled its pose before the armband was seen asleep";
    EXPECT_EQ(gatherFailed->last().at(0).toUInt(), 1u);
    EXPECT_FALSE(gatherFailed->last().at(1).toString().isEmpty());
    EXPECT_EQ(dataCollected->count(), 0);
    EXPECT_FALSE(trainer->isGathering());

    // Nothing to train from: the classifier stays.
    trainer->createAndLoadModel();
    ASSERT_TRUE(eventually([&] { return !trainer->isUploading(); }, kWait));
    EXPECT_EQ(classifierFailed->count(), 1);
    EXPECT_EQ(classifierChanged->count(), 0);
}

TEST_F(TrainerTest, AnUploadToASleepingArmbandLeavesItsClassifierAlone)
{
    start({"--fv-rate", "500"});
    openAndStart();
    for (uint pose = 0; pose < kTrainablePoses; ++pose)
        ASSERT_TRUE(gather(pose));

    QSignalSpy classifierTypeChanged(vav.data(), &QVav::classifierTypeChanged);
    dongle->skipPending();
    ASSERT_TRUE(dongle->command("sleep 0"));
    ASSERT_TRUE(eventually([&] { return !vav->isConnected(); }, kWait));
    trainer->createAndLoadModel();
    ASSERT_TRUE(eventually([&] { return !trainer->isUploading(); }, kWait));
    ASSERT_EQ(classifierFailed->count(), 1);
    EXPECT_FALSE(classifierFailed->last().at(0).toString().isEmpty());
    EXPECT_EQ(classifierChanged->count(), 0);
    EXPECT_EQ(classifierTypeChanged.count(), 0) << "no switch to a classifier the armband does not hold";
    EXPECT_TRUE(trainer->hasDataset()) << "the samples stay for another try";
}

// Loading the profile succeeds only once the armband has taken its last
// frame; a refused write, a dropped link or an armband that stops taking the
// frames (for the shortened limit) is a failure that leaves the classifier
// as it was, and another try can follow.
TEST_F(TrainerTest, TheProfileIsLoadedOnlyOnceTheArmbandHasTakenItsLastFrame)
{
    start({"--fv-rate", "500"});
    openAndStart();
    for (uint pose = 0; pose < kTrainablePoses; ++pose)
        ASSERT_TRUE(gather(pose));

    // Each frame's answer comes late: the upload takes seconds, and success
    // may come only after the simulator had every frame.
    dongle->skipPending();
    ASSERT_TRUE(dongle->command("fault delay 5"));
    bool takenBeforeSuccess = false;
    const QMetaObject::Connection watch =
        QObject::connect(trainer.get(), &Trainer::classifierChanged, trainer.get(), [&] {
            takenBeforeSuccess = dongle->waitForLine("UPLOAD 0 OK 7696 index=0", 1s).has_value();
        });
    trainer->createAndLoadModel();
    ASSERT_TRUE(eventually([&] { return !trainer->isUploading(); }, kWait));
    QObject::disconnect(watch);
    ASSERT_EQ(classifierChanged->count(), 1);
    EXPECT_EQ(classifierFailed->count(), 0);
    EXPECT_TRUE(takenBeforeSuccess) << "success came while the armband was still taking frames";
    EXPECT_TRUE(eventually([&] { return vav->classifierType() == 1; }, kWait));
    ASSERT_TRUE(dongle->command("fault clear"));

    struct Case {
        const char* name;
        std::vector<std::string> faults;
        // Sent once the simulator has some of the frames.
        std::string midway;
        // Part of the failure's message.
        QString reason;
        // How long loading may go without a frame taken (the program's 10 s).
        std::chrono::milliseconds stallLimit = 10s;
    };
    const Case cases[] = {
        {"a frame refused", {"fault refuse write:1"}, "", "did not take the classifier"},
        {"the link dropped", {"fault delay 10"}, "disconnect 0", "disconnected"},
        // Each answer 400 ms late: under the transport's own watchdog, over the limit.
        {"no frame taken within the limit", {"fault delay 400"}, "", "no write completed for 150 ms", 150ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        classifierChanged->clear();
        classifierFailed->clear();
        QSignalSpy classifierTypeChanged(vav.data(), &QVav::classifierTypeChanged);
        QSignalSpy reconnected(vav.data(), &QVav::connected);
        dongle->skipPending();
        for (const std::string& fault : c.faults)
            ASSERT_TRUE(dongle->command(fault));
        trainer->setUploadStallLimit(c.stallLimit);
        QElapsedTimer clock;
        clock.start();
        trainer->createAndLoadModel();
        EXPECT_TRUE(trainer->isUploading());
        if (!c.midway.empty()) {
            ASSERT_TRUE(dongle->waitForLine("COMMAND 0 0d", kWait));
            ASSERT_TRUE(dongle->command(c.midway));
        }
        ASSERT_TRUE(eventually([&] { return !trainer->isUploading(); }, kWait));
        ASSERT_EQ(classifierFailed->count(), 1);
        EXPECT_TRUE(classifierFailed->last().at(0).toString().contains(c.reason))
            << classifierFailed->last().at(0).toString().toStdString();
        EXPECT_EQ(classifierChanged->count(), 0);
        EXPECT_EQ(classifierTypeChanged.count(), 0) << "no switch to a classifier the armband may not hold";
        EXPECT_TRUE(trainer->hasDataset()) << "the samples stay for another try";
        if (c.stallLimit < 10s)
            EXPECT_GE(clock.elapsed(), c.stallLimit.count()) << "not before the limit";
        // What is still queued drains before the next case.
        ASSERT_TRUE(dongle->command("fault clear"));
        // After a dropped link the armband is back only once it has connected
        // again: isConnected() may still tell of the link before the drop.
        if (!c.midway.empty())
            ASSERT_TRUE(eventually([&] { return reconnected.count() > 0; }, kWait));
        ASSERT_TRUE(eventually([&] { return vav->isConnected(); }, kWait));
        if (c.midway.empty())
            ASSERT_TRUE(dongle->waitForLine("UPLOAD 0 ", kWait));
    }
}

// A gather is under way (20 vectors a second cannot fill a pose before the
// library's window ends) when the window closes, training stops, or the
// trainer goes. Under the sanitizers this is where a freed dataset or trainer
// would be touched.
TEST_F(TrainerTest, CloseStopOrDestroyMidGatherWaitsForTheGather)
{
    start({"--fv-rate", "20"});
    enum class Cut { Close, Stop, Destroy };
    for (Cut cut : {Cut::Close, Cut::Stop, Cut::Destroy}) {
        SCOPED_TRACE(static_cast<int>(cut));
        if (!trainer) {
            trainer = std::make_unique<Trainer>(overlay.get(), interpreter, *hub, orvs);
            trainer->setWindowFactory([](Trainer&, QHub&, QVav*) { return new QmlViewTypeWidget(); });
        }
        openAndStart();
        QSignalSpy collected(trainer.get(), &Trainer::dataCollected);
        QSignalSpy failed(trainer.get(), &Trainer::dataCollectionFailed);
        QPointer<QmlViewTypeWidget> window = trainer->window();
        // At 20 Hz a gather runs out of time after a few seconds; on a machine
        // loaded enough to let that happen before the cut, gather again.
        bool midGather = false;
        for (int attempt = 0; attempt < 5 && !midGather; ++attempt) {
            failed.clear();
            trainer->collectData(2);
            trainer->collectData(3); // refused: one gather at a time
            ASSERT_TRUE(trainer->isGathering());
            ASSERT_TRUE(eventually([&] { return trainer->collectionProgress() > 0.0 || failed.count() > 0; }, kWait));
            midGather = failed.count() == 0;
        }
        ASSERT_TRUE(midGather) << "every gather ended on its own before it could be cut";
        switch (cut) {
        case Cut::Close:
            trainer->closeTrainerWindow();
            break;
        case Cut::Stop:
            trainer->stopTraining();
            break;
        case Cut::Destroy:
            dataCollected.reset();
            gatherFailed.reset();
            classifierChanged.reset();
            classifierFailed.reset();
            trainer.reset();
            // At once, not later: at exit no event loop would delete it.
            EXPECT_TRUE(window.isNull());
            break;
        }
        if (trainer) {
            EXPECT_FALSE(trainer->isGathering());
            EXPECT_FALSE(trainer->hasDataset());
            const double progressThen = trainer->collectionProgress();
            // Queued progress of the ended gather is not applied.
            QCoreApplication::processEvents();
            EXPECT_EQ(trainer->collectionProgress(), progressThen);
            EXPECT_EQ(collected.count(), 0);
            EXPECT_EQ(failed.count(), 0) << "an ended gather reports nothing";
            if (cut == Cut::Stop)
                trainer->closeTrainerWindow();
        }
        QCoreApplication::processEvents();
    }
    // The hub still trains after all that.
    trainer = std::make_unique<Trainer>(overlay.get(), interpreter, *hub, orvs);
    trainer->setWindowFactory([](Trainer&, QHub&, QVav*) { return new QmlViewTypeWidget(); });
    openAndStart();
    EXPECT_TRUE(trainer->hasDataset());
}

// A dataset belongs to its armband's session, which a hub reset ends: the
// trainer lets go of it first, gather or not, and says so: the gather under
// way failed, and the samples are gone. Once the armband is back the trainer
// follows it and the next gather starts a new dataset.
TEST_F(TrainerTest, AHubResetEndsTheGatherFreesTheDatasetFirstAndTellsTheWindow)
{
    start({"--fv-rate", "20"});
    openAndStart();
    QSignalSpy lost(trainer.get(), &Trainer::datasetLost);
    trainer->collectData(4);
    ASSERT_TRUE(eventually([&] { return trainer->collectionProgress() > 0.0; }, kWait));
    ASSERT_TRUE(vavtest::reachDongle(*dongle, *hub, kWait));
    EXPECT_FALSE(trainer->hasDataset());
    EXPECT_FALSE(trainer->isGathering());
    ASSERT_TRUE(eventually([&] { return lost.count() == 1; }, kWait));
    EXPECT_EQ(dataCollected->count(), 0);
    ASSERT_EQ(gatherFailed->count(), 1) << "a window waiting for the gather would wait for good";
    EXPECT_EQ(gatherFailed->at(0).at(0).toUInt(), 4u);
    EXPECT_FALSE(offMainThread);

    // Before the armband is back a gather fails at once instead of hanging.
    trainer->collectData(0);
    EXPECT_FALSE(trainer->isGathering());
    EXPECT_EQ(gatherFailed->count(), 2);

    ASSERT_TRUE(vavtest::attachArmband(*hub, [&] { return orvs.vavForMacAddress(mac); }, kWait));
    QVav* back = orvs.vavForMacAddress(mac);
    EXPECT_EQ(trainer->vav(), back);
    EXPECT_EQ(trainer->priority(back), 3);
    trainer->collectData(0);
    EXPECT_TRUE(trainer->hasDataset());
    EXPECT_TRUE(trainer->isGathering());
    EXPECT_TRUE(eventually([&] { return trainer->collectionProgress() > 0.0; }, kWait));
    EXPECT_EQ(lost.count(), 1);

    // Without a window open nothing is told and nothing is followed.
    trainer->closeTrainerWindow();
    ASSERT_TRUE(vavtest::reachDongle(*dongle, *hub, kWait));
    ASSERT_TRUE(vavtest::attachArmband(*hub, [&] { return orvs.vavForMacAddress(mac); }, kWait));
    QCoreApplication::processEvents();
    EXPECT_EQ(lost.count(), 1);
    EXPECT_EQ(trainer->vav(), nullptr);

    // The armband of the new hub trains from a fresh start.
    vav = orvs.vavForMacAddress(mac);
    openAndStart();
    EXPECT_TRUE(trainer->hasDataset());
}

} // namespace
