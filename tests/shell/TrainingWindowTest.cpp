// The calibration wizard driven through its real window: the trainer opens
// it on a simulated armband, the user's clicks gather the five poses, train
// and load the profile and send the data; a link lost during a gather is shown
// as a failure, never as a pose recorded.

#include "shell/TrainingWindow.h"

#include "bridge/hub/QVav.h"
#include "datacollection/CalibrationDataRecorder.h"
#include "datacollection/Trainer.h"
#include "services/Preferences.h"
#include "tests/shell/SimulatedArmbandRig.h"
#include "tests/shell/support/QuickItems.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace shelltest;

namespace {

constexpr int kPoses = 5;
const QColor kFailureRed(QStringLiteral("#c5221f"));

bool itemEnabled(QQuickWidget& window, const char* name)
{
    QQuickItem* item = findItem(window, name);
    return item && item->isEnabled() && item->isVisible();
}

QString currentPage(QQuickWidget& window)
{
    return window.rootObject() ? window.rootObject()->property("currentPage").toString() : QString();
}

// The event names of a posted document, in order.
QStringList eventNames(const std::string& request)
{
    QStringList names;
    const QJsonObject document =
        QJsonDocument::fromJson(QByteArray::fromStdString(vavtest::bodyOf(request))).object();
    for (const QJsonValue& record : document.value("data").toArray())
        names << record.toObject().value("eventName").toString();
    return names;
}

// The documents posted so far whose records are named with `prefix`: the
// training data ("trainer::") or the window's recordings ("calibration::"),
// which go in batches of their own once enough stream records pile up.
std::vector<QStringList> postedDocuments(const vavtest::LoopbackServer& server, const QString& prefix)
{
    std::vector<QStringList> documents;
    for (const std::string& request : server.requests()) {
        const QStringList names = eventNames(request);
        if (!names.isEmpty() && names.front().startsWith(prefix))
            documents.push_back(names);
    }
    return documents;
}

class TrainingWindowTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> simulatorArguments)
    {
        rig = std::make_unique<SimulatedArmbandRig>(std::move(simulatorArguments));
        ASSERT_TRUE(rig->ready);
        Preferences::instance().setAllowDataCollection(true);
        // Read by the recorder's and the library's posters as they are made.
        services = std::make_unique<vavtest::ScopedEnv>("VAV_CONNECT_SERVICES_URL", server.url().c_str());
        trainer = std::make_unique<Trainer>(nullptr, rig->interpreter, *rig->hub, rig->orvs);
        trainer->setWindowFactory(TrainingWindow::factory());
        trainer->createCustomProfile(rig->mac);
        window = qobject_cast<TrainingWindow*>(trainer->window());
        ASSERT_TRUE(window);
        ASSERT_TRUE(eventually([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    }

    void TearDown() override
    {
        trainer.reset();
        rig.reset();
        services.reset();
    }

    // Clicks Record for the current pose and waits for its outcome.
    ::testing::AssertionResult recordPose(int pose)
    {
        if (!clickItem(*window, "recordButton"))
            return ::testing::AssertionFailure() << "no record button";
        const QString status = QStringLiteral("poseStatus%1").arg(pose);
        if (!eventually([&] { return !itemText(*window, status).isEmpty(); }, kArmbandWait))
            return ::testing::AssertionFailure() << "pose " << pose << ": no outcome";
        if (itemText(*window, status) != "Recorded")
            return ::testing::AssertionFailure()
                   << "pose " << pose << ": " << itemText(*window, "failureText").toStdString();
        return ::testing::AssertionSuccess();
    }

    vavtest::LoopbackServer server;
    std::unique_ptr<vavtest::ScopedEnv> services;
    std::unique_ptr<SimulatedArmbandRig> rig;
    std::unique_ptr<Trainer> trainer;
    QPointer<TrainingWindow> window;
};

TEST_F(TrainingWindowTest, TheTrainerOpensItOnItsArmbandWithItsContextObjects)
{
    start({});
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Custom Calibration Profile"));
    EXPECT_EQ(window->windowFlags() & kDialogWindowFlags, kDialogWindowFlags);
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    ASSERT_EQ(window->status(), QQuickWidget::Ready);
    EXPECT_EQ(window->source(), QUrl(QStringLiteral("qrc:/trainingwindow.qml")));
    const QSize qmlSize(520, 540);
    EXPECT_EQ(window->size(), qmlSize);
    EXPECT_EQ(window->minimumSize(), qmlSize);
    EXPECT_EQ(window->maximumSize(), qmlSize);

    QQmlContext* context = window->rootContext();
    EXPECT_EQ(context->contextProperty("trainer").value<QObject*>(), trainer.get());
    EXPECT_EQ(context->contextProperty("vav").value<QObject*>(), rig->vav.data());
    EXPECT_EQ(context->contextProperty("recorder").value<QObject*>(), &window->recorder());
    EXPECT_TRUE(context->contextProperty("resourcePath").toUrl().isLocalFile());
    EXPECT_EQ(window->vav(), rig->vav.data());
    EXPECT_EQ(window->recorder().vav(), rig->vav.data());
    EXPECT_EQ(window->recorder().eventPrefix(), "calibration");

    EXPECT_EQ(currentPage(*window), "intro");
    EXPECT_TRUE(itemText(*window, "armbandStatus").contains(rig->vav->getName()));
    screenshot(*window, QStringLiteral("training-intro"), [](const QImage& image) {
        return regionHasColour(image, QRect(1, 1, 500, 5), accentColour()) && distinctColours(image) >= 5;
    });

    // Closed from the title bar: the trainer lets go and the window goes.
    x11::sendDeleteWindow(x11::windowId(window->windowHandle()));
    EXPECT_TRUE(eventually([&] { return window.isNull(); }, kArmbandWait));
    EXPECT_EQ(trainer->window(), nullptr);
    EXPECT_FALSE(rig->interpreter.isRegistered(trainer.get()));
}

TEST_F(TrainingWindowTest, FivePosesGatheredMakeAProfileTheArmbandRunsAndTheDataIsSent)
{
    start({"--fv-rate", "500"});
    rig->dongle->skipPending();
    ASSERT_TRUE(clickItem(*window, "leftArm"));
    ASSERT_TRUE(clickItem(*window, "beginButton"));
    ASSERT_EQ(currentPage(*window), "poses");
    EXPECT_TRUE(trainer->hasDataset());
    EXPECT_TRUE(rig->waitForModes("emg=5 imu=3 classifier=0")) << "training: the built-in classifier off";
    EXPECT_FALSE(itemEnabled(*window, "trainButton"));

    for (int pose = 0; pose < kPoses; ++pose) {
        ASSERT_TRUE(recordPose(pose));
        EXPECT_EQ(findItem(*window, QStringLiteral("poseProgress%1").arg(pose))->property("value").toDouble(), 1.0);
        if (pose == 1)
            screenshot(*window, QStringLiteral("training-poses"), [&](const QImage& image) {
                return itemShowsColour(*window, image, QStringLiteral("poseProgress1"), QColor(QStringLiteral("#353637")));
            });
    }
    EXPECT_FALSE(findItem(*window, "failureText")->isVisible());
    ASSERT_TRUE(itemEnabled(*window, "trainButton"));

    QSignalSpy classifierChanged(trainer.get(), &Trainer::classifierChanged);
    ASSERT_TRUE(clickItem(*window, "trainButton"));
    // The click returns at once: the window shows the upload while it runs.
    EXPECT_TRUE(trainer->isUploading());
    QQuickItem* uploadStatus = findItem(*window, "uploadStatus");
    ASSERT_NE(uploadStatus, nullptr);
    EXPECT_TRUE(uploadStatus->isVisible());
    EXPECT_FALSE(itemEnabled(*window, "trainButton"));
    EXPECT_FALSE(itemEnabled(*window, "redoButton"));
    EXPECT_TRUE(rig->dongle->waitForLine("UPLOAD 0 OK 7696 index=0", kArmbandWait));
    ASSERT_TRUE(eventually([&] { return currentPage(*window) == "done"; }, kArmbandWait));
    EXPECT_FALSE(trainer->isUploading());
    EXPECT_FALSE(uploadStatus->isVisible());
    EXPECT_EQ(classifierChanged.count(), 1);
    EXPECT_TRUE(eventually([&] { return rig->vav->classifierType() == 1; }, kArmbandWait))
        << "the armband runs its custom classifier";
    screenshot(*window, QStringLiteral("training-done"), [&](const QImage& image) {
        return itemShowsColour(*window, image, QStringLiteral("doneTitle"), QColor(QStringLiteral("#202124")));
    });

    ASSERT_TRUE(clickItem(*window, "sendDataButton"));
    ASSERT_TRUE(eventually([&] { return !postedDocuments(server, "trainer::").empty(); }, kArmbandWait));
    const QStringList training = postedDocuments(server, "trainer::").front();
    EXPECT_EQ(training.size(), 505);
    EXPECT_EQ(training.count("trainer::FeatureVector"), 500);
    EXPECT_FALSE(itemEnabled(*window, "sendDataButton")) << "sent once";

    // Closing hands the armband back and posts the rest of what the window
    // recorded.
    rig->dongle->skipPending();
    ASSERT_TRUE(clickItem(*window, "closeButton"));
    EXPECT_TRUE(eventually([&] { return window.isNull(); }, kArmbandWait));
    EXPECT_FALSE(trainer->hasDataset());
    EXPECT_TRUE(rig->waitForModes("emg=0 imu=1 classifier=1"));
    ASSERT_TRUE(eventually(
        [&] {
            for (const QStringList& batch : postedDocuments(server, "calibration::"))
                if (batch.contains("calibration::WindowClosed"))
                    return true;
            return false;
        },
        kArmbandWait));
    QStringList actions;
    for (const QStringList& batch : postedDocuments(server, "calibration::")) {
        for (const QString& name : batch) {
            if (name != "calibration::FeatureVector" && name != "calibration::Mpf" && name != "calibration::Emg"
                && !name.contains("Orientation") && !name.contains("Accelerometer") && !name.contains("Gyroscope")
                && !name.contains("Pose"))
                actions << name.mid(13);
        }
    }
    EXPECT_TRUE(actions.contains("WindowFocusIn")) << actions.join(' ').toStdString();
    EXPECT_EQ(actions.count("GestureStarted"), kPoses) << actions.join(' ').toStdString();
    EXPECT_EQ(actions.count("GestureEnded"), kPoses);
    EXPECT_TRUE(actions.contains("ArmPlacement"));
    EXPECT_EQ(actions.count("PageChanged"), 2);
    EXPECT_EQ(actions.count("WindowClosed"), 1);
}

// At the armband's own 50 Hz a gather takes two seconds: the link drops in
// the middle of it.
TEST_F(TrainingWindowTest, ALinkLostDuringAGatherIsShownAsAFailureAndTheNextTryWorks)
{
    start({});
    ASSERT_TRUE(clickItem(*window, "beginButton"));
    QSignalSpy collected(trainer.get(), &Trainer::dataCollected);
    ASSERT_TRUE(clickItem(*window, "recordButton"));
    ASSERT_TRUE(eventually(
        [&] { return findItem(*window, "poseProgress0")->property("value").toDouble() > 0.0; }, kArmbandWait));
    ASSERT_TRUE(rig->dongle->command("disconnect 0"));

    ASSERT_TRUE(eventually([&] { return findItem(*window, "failureText")->isVisible(); }, kArmbandWait));
    EXPECT_TRUE(itemText(*window, "failureText").startsWith("Recording Rest did not work: "))
        << itemText(*window, "failureText").toStdString();
    EXPECT_EQ(itemText(*window, "poseStatus0"), "Failed");
    EXPECT_EQ(findItem(*window, "poseProgress0")->property("value").toDouble(), 0.0);
    EXPECT_EQ(collected.count(), 0);
    EXPECT_FALSE(itemEnabled(*window, "trainButton"));
    EXPECT_EQ(itemText(*window, "recordButton"), "Try again");
    screenshot(*window, QStringLiteral("training-gather-failed"), [&](const QImage& image) {
        return itemShowsColour(*window, image, QStringLiteral("failureText"), kFailureRed);
    });

    // The armband comes back by itself; the same pose is tried again.
    ASSERT_TRUE(eventually([&] { return rig->vav && rig->vav->isConnected(); }, kArmbandWait));
    ASSERT_TRUE(recordPose(0));
    EXPECT_FALSE(findItem(*window, "failureText")->isVisible());
    EXPECT_EQ(collected.count(), 1);
}

// A hub reset in the middle of a gather: the window says the poses were
// lost and starts them over, the window, its recorder and the trainer follow
// the new hub's object for the armband once it is back, and Record works.
TEST_F(TrainingWindowTest, AHubResetDuringAGatherIsShownAndRecordWorksOnceTheArmbandIsBack)
{
    start({});
    ASSERT_TRUE(clickItem(*window, "beginButton"));
    ASSERT_TRUE(recordPose(0));
    QSignalSpy failed(trainer.get(), &Trainer::dataCollectionFailed);
    ASSERT_TRUE(clickItem(*window, "recordButton"));
    // The reset follows at once, with no event handled in between: the
    // gather's end reaches the trainer through this thread's events, so the
    // gather is still under way for it. (Waiting for its first progress
    // first was a race: on a busy machine under a sanitizer, this thread at
    // times got to the first progress only with the end of the whole
    // two-second gather, and the reset then had no gather to end.)
    ASSERT_TRUE(trainer->isGathering());

    const QPointer<QVav> before = rig->vav;
    ASSERT_TRUE(vavtest::reachDongle(*rig->dongle, *rig->hub, kArmbandWait));
    ASSERT_TRUE(eventually([&] { return findItem(*window, "failureText")->isVisible(); }, kArmbandWait));
    EXPECT_TRUE(itemText(*window, "failureText")
                    .startsWith("The connection to the armband was reset, and the poses recorded so far were lost."))
        << itemText(*window, "failureText").toStdString();
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toUInt(), 1u);
    EXPECT_EQ(itemText(*window, "poseStatus0"), "") << "its samples went with the reset";
    EXPECT_EQ(window->rootObject()->property("currentPose").toInt(), 0);
    EXPECT_FALSE(window->rootObject()->property("gathering").toBool());
    EXPECT_TRUE(itemEnabled(*window, "recordButton"));
    screenshot(*window, QStringLiteral("training-hub-reset"), [&](const QImage& image) {
        return itemShowsColour(*window, image, QStringLiteral("failureText"), kFailureRed);
    });

    // The armband attaches to the new hub: everything follows it.
    rig->dongle->skipPending();
    ASSERT_TRUE(vavtest::attachArmband(*rig->hub, [&] { return rig->orvs.vavForMacAddress(rig->mac); }, kArmbandWait));
    QVav* after = rig->orvs.vavForMacAddress(rig->mac);
    ASSERT_NE(after, before.data());
    EXPECT_EQ(window->vav(), after);
    EXPECT_EQ(window->rootContext()->contextProperty("vav").value<QObject*>(), after);
    EXPECT_EQ(window->recorder().vav(), after);
    EXPECT_EQ(trainer->vav(), after);
    EXPECT_TRUE(rig->waitForModes("emg=5 imu=3")) << "the trainer's modes reach it again";

    for (int pose = 0; pose < 2; ++pose)
        ASSERT_TRUE(recordPose(pose));
    EXPECT_FALSE(findItem(*window, "failureText")->isVisible());
}

TEST_F(TrainingWindowTest, AProfileThatCannotReachTheArmbandIsShownAsAFailure)
{
    start({"--fv-rate", "500"});
    ASSERT_TRUE(clickItem(*window, "beginButton"));
    for (int pose = 0; pose < kPoses; ++pose)
        ASSERT_TRUE(recordPose(pose));
    ASSERT_TRUE(rig->dongle->command("sleep 0"));
    ASSERT_TRUE(eventually([&] { return !rig->vav->isConnected(); }, kArmbandWait));

    QSignalSpy classifierChanged(trainer.get(), &Trainer::classifierChanged);
    ASSERT_TRUE(clickItem(*window, "trainButton"));
    ASSERT_TRUE(eventually([&] { return findItem(*window, "failureText")->isVisible(); }, kArmbandWait));
    EXPECT_TRUE(itemText(*window, "failureText").startsWith("Your profile could not be loaded onto the armband: "))
        << itemText(*window, "failureText").toStdString();
    EXPECT_EQ(currentPage(*window), "poses");
    EXPECT_EQ(classifierChanged.count(), 0);
    EXPECT_NE(rig->vav->classifierType(), 1u);
    EXPECT_TRUE(itemEnabled(*window, "trainButton")) << "the samples stay for another try";
    EXPECT_EQ(itemText(*window, "trainButton"), "Try again");
    screenshot(*window, QStringLiteral("training-load-failed"), [&](const QImage& image) {
        return itemShowsColour(*window, image, QStringLiteral("failureText"), kFailureRed);
    });
}

TEST_F(TrainingWindowTest, ASendRefusedForWantOfConsentIsShownAndSendsNothing)
{
    start({"--fv-rate", "500"});
    ASSERT_TRUE(clickItem(*window, "beginButton"));
    for (int pose = 0; pose < kPoses; ++pose)
        ASSERT_TRUE(recordPose(pose));
    ASSERT_TRUE(clickItem(*window, "trainButton"));
    ASSERT_TRUE(eventually([&] { return currentPage(*window) == "done"; }, kArmbandWait));

    Preferences::instance().setAllowDataCollection(false);
    ASSERT_TRUE(clickItem(*window, "sendDataButton"));
    EXPECT_TRUE(findItem(*window, "sendStatus")->isVisible());
    EXPECT_TRUE(itemText(*window, "sendStatus").startsWith("Your data was not sent."));
    EXPECT_TRUE(itemEnabled(*window, "sendDataButton")) << "the user may allow it and try again";
    screenshot(*window, QStringLiteral("training-send-refused"), [&](const QImage& image) {
        return itemShowsColour(*window, image, QStringLiteral("sendStatus"), kFailureRed);
    });

    // Allowed now: the one training document to arrive is the one sent now.
    Preferences::instance().setAllowDataCollection(true);
    ASSERT_TRUE(clickItem(*window, "sendDataButton"));
    EXPECT_FALSE(findItem(*window, "sendStatus")->isVisible());
    ASSERT_TRUE(eventually([&] { return !postedDocuments(server, "trainer::").empty(); }, kArmbandWait));
    EXPECT_EQ(postedDocuments(server, "trainer::").size(), 1u);
}

} // namespace
