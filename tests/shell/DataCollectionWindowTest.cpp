// The field data-collection window on a simulated armband: the modes its
// streaming switch asks for as the simulator sees them, its remembered texts,
// and a protocol walked through in the real window and saved to a file.

#include "shell/DataCollectionWindow.h"

#include "bridge/hub/QVav.h"
#include "datacollection/CollectorDataRecorder.h"
#include "datacollection/DataCollectionWriter.h"
#include "shell/DataCollectionWindowWrapper.h"
#include "tests/shell/SimulatedArmbandRig.h"
#include "tests/shell/support/QuickItems.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/ScopedEnv.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace shelltest;

namespace {

const QSize kQmlSize(520, 560);
// What the window writes failures in.
const QColor kFailureRed(QStringLiteral("#c5221f"));

// A setting as the file on disk holds it, read apart from the program's own
// settings objects, as the next run of the program would read it.
QString storedText(const QString& key)
{
    QSettings file(QSettings().fileName(), QSettings::IniFormat);
    return file.value(QStringLiteral("DataCollectionWindow/") + key).toString();
}

bool itemEnabled(QQuickWidget& window, const char* name)
{
    QQuickItem* item = findItem(window, name);
    return item && item->isEnabled();
}

QString currentPage(QQuickWidget& window)
{
    return window.rootObject() ? window.rootObject()->property("currentPage").toString() : QString();
}

// Whether the screen shows the item: its area holds more than one colour.
bool drawn(QQuickWidget& window, const QImage& image, const char* name)
{
    QQuickItem* item = findItem(window, name);
    if (!item || !item->isVisible())
        return false;
    const QRect area = item->mapRectToScene(item->boundingRect()).toAlignedRect() & image.rect();
    return !area.isEmpty() && distinctColours(image.copy(area)) >= 2;
}

void showAndWait(QmlViewTypeWidget& window)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(eventually([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
}

// Replaces the text of a field the way a user does: click, select all, type.
void typeInto(QQuickWidget& window, const char* field, const QString& text)
{
    ASSERT_TRUE(clickItem(window, field)) << field;
    ASSERT_TRUE(eventually([&] { return findItem(window, field)->hasActiveFocus(); })) << field;
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, &window, Qt::Key_unknown, QString(character), Qt::NoModifier);
    ASSERT_TRUE(eventually([&] { return itemText(window, field) == text; }))
        << field << ": " << itemText(window, field).toStdString();
}

// Answers the program's next message box with the button of a given text,
// as a user does, and keeps what the box said.
class BoxAnswer {
public:
    explicit BoxAnswer(QString button)
        : button_(std::move(button))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            for (QAbstractButton* button : box->buttons())
                buttons_ << button->text().remove(QLatin1Char('&'));
            text_ = box->text();
            timer_.stop();
            for (QAbstractButton* button : box->buttons())
                if (button->text().remove(QLatin1Char('&')) == button_)
                    button->click();
        });
        timer_.start();
    }
    bool answered() const { return !timer_.isActive(); }
    const QString& text() const { return text_; }
    const QStringList& buttons() const { return buttons_; }

private:
    QString button_;
    QTimer timer_;
    QString text_;
    QStringList buttons_;
};

class DataCollectionWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = std::make_unique<SimulatedArmbandRig>();
        ASSERT_TRUE(rig->ready);
        QSettings().remove(QStringLiteral("DataCollectionWindow"));
    }
    void TearDown() override
    {
        window.reset();
        rig.reset();
    }

    std::unique_ptr<SimulatedArmbandRig> rig;
    std::unique_ptr<DataCollectionWindow> window;
};

TEST_F(DataCollectionWindowTest, FollowsThePreferredArmbandWithItsContextObjects)
{
    window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, rig->orvs);
    // Loaded when built, fixed to the QML's size.
    ASSERT_EQ(window->status(), QQuickWidget::Ready);
    EXPECT_EQ(window->source(), QUrl(QStringLiteral("qrc:/collector.qml")));
    EXPECT_EQ(window->size(), kQmlSize);
    EXPECT_EQ(window->minimumSize(), kQmlSize);
    EXPECT_EQ(window->maximumSize(), kQmlSize);
    EXPECT_EQ(window->windowFlags() & kDialogWindowFlags, kDialogWindowFlags);
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    QQmlContext* context = window->rootContext();
    EXPECT_EQ(context->contextProperty("vav").value<QObject*>(), rig->vav.data());
    EXPECT_EQ(context->contextProperty("recorder").value<QObject*>(), &window->recorder());
    EXPECT_EQ(context->contextProperty("dataCollectionWindow").value<QObject*>(), &window->wrapper());
    EXPECT_EQ(context->contextProperty("fieldModeEnabled"), QVariant(false));
    EXPECT_TRUE(context->contextProperty("resourcePath").toUrl().isLocalFile());
    EXPECT_EQ(window->recorder().vav(), rig->vav.data());
    EXPECT_EQ(window->recorder().eventPrefix(), "collector");

    EXPECT_TRUE(rig->interpreter.isRegistered(window.get()));
    EXPECT_EQ(window->priority(rig->vav), 3);
    EXPECT_EQ(window->priority(nullptr), 0);

    showAndWait(*window);
    EXPECT_TRUE(itemText(*window, "armbandStatus").contains(rig->vav->getName()))
        << itemText(*window, "armbandStatus").toStdString();
    EXPECT_TRUE(itemEnabled(*window, "startButton"));
    screenshot(*window, QStringLiteral("data-collection-setup"), [](const QImage& image) {
        return regionHasColour(image, QRect(1, 1, 500, 5), accentColour()) && distinctColours(image) >= 5;
    });
}

// Streaming × field mode, as the armband receives it: nothing streams until
// the switch is on; then RMS EMG, or raw EMG at parameter 1000 with the log on
// in field mode; closing hands the armband back to the default modes.
TEST_F(DataCollectionWindowTest, TheStreamSwitchAndFieldModeChooseTheArmbandsModes)
{
    const auto logOn = [](const std::string& line) { return line.rfind("COMMAND 0 08 01 01", 0) == 0; };
    const auto logOff = [](const std::string& line) { return line.rfind("COMMAND 0 08 01 00", 0) == 0; };
    const struct {
        bool fieldMode;
        const char* streaming;
    } rows[] = {
        {false, "emg=1 imu=3 classifier=0 emgRate=200"},
        {true, "emg=3 imu=3 classifier=0 emgRate=1000"},
    };
    const std::string idle = "emg=0 imu=0 classifier=0 emgRate=200";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fieldMode ? "field mode" : "no field mode");
        vavtest::ScopedEnv fieldMode("VAV_CONNECT_FIELD_MODE", row.fieldMode ? "" : nullptr);
        rig->dongle->skipPending();
        const std::size_t linesBefore = rig->dongle->lines().size();
        window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, rig->orvs);
        EXPECT_EQ(window->fieldModeEnabled(), row.fieldMode);
        EXPECT_EQ(window->rootContext()->contextProperty("fieldModeEnabled"), QVariant(row.fieldMode));
        EXPECT_TRUE(rig->waitForModes(idle)) << "built: asks, but streams nothing";

        showAndWait(*window);
        ASSERT_TRUE(clickItem(*window, "streamSwitch"));
        EXPECT_TRUE(rig->waitForModes(row.streaming));
        EXPECT_TRUE(window->shouldStreamData());
        screenshot(*window, QString::fromLatin1(row.fieldMode ? "data-collection-field-mode" : "data-collection-streaming"),
                   [](const QImage& image) { return distinctColours(image) >= 5; });

        ASSERT_TRUE(clickItem(*window, "streamSwitch"));
        EXPECT_TRUE(rig->waitForModes(idle));

        // Closing as the window manager does; what it recorded goes.
        ASSERT_TRUE(clickItem(*window, "streamSwitch"));
        EXPECT_TRUE(rig->waitForModes(row.streaming));
        BoxAnswer discard(QStringLiteral("Discard"));
        x11::sendDeleteWindow(x11::windowId(window->windowHandle()));
        ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));
        EXPECT_FALSE(rig->interpreter.isRegistered(window.get()));
        EXPECT_TRUE(rig->waitForModes("emg=0 imu=1 classifier=1 emgRate=200"));
        window.reset();

        // The armband's log runs exactly while the field-mode window has it:
        // it is set last, after the modes.
        if (row.fieldMode) {
            EXPECT_TRUE(rig->dongle->waitForLine(logOff, kArmbandWait)) << "the log stays on after closing";
        }
        const std::vector<std::string> lines = rig->dongle->lines();
        const auto begin = lines.begin() + static_cast<std::ptrdiff_t>(linesBefore);
        EXPECT_EQ(std::find_if(begin, lines.end(), logOn) != lines.end(), row.fieldMode);
    }
}

TEST_F(DataCollectionWindowTest, WithoutAnArmbandItAsksOnlyForNone)
{
    ActiveOrvs empty;
    window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, empty);
    EXPECT_EQ(window->vav(), nullptr);
    EXPECT_TRUE(window->rootContext()->contextProperty("vav").isValid());
    EXPECT_EQ(window->rootContext()->contextProperty("vav").value<QObject*>(), nullptr);
    EXPECT_EQ(window->priority(nullptr), 3);
    EXPECT_EQ(window->priority(rig->vav), 0);

    showAndWait(*window);
    EXPECT_TRUE(itemText(*window, "armbandStatus").startsWith("No armband")) << itemText(*window, "armbandStatus").toStdString();
    EXPECT_FALSE(itemEnabled(*window, "startButton"));
    ASSERT_TRUE(clickItem(*window, "streamSwitch"));
    screenshot(*window, QStringLiteral("data-collection-no-armband"),
               [&](const QImage& image) { return itemShowsColour(*window, image, "armbandStatus", accentColour()); });

    // The armband present keeps the modes of its other requesters.
    rig->dongle->skipPending();
    rig->interpreter.applyModes(rig->vav);
    EXPECT_TRUE(rig->waitForModes("emg=0 imu=1 classifier=1 emgRate=200"));
}

// Minimised by the window manager, the window is still open: the session
// and its records stay, recording goes on meanwhile, and a save after the
// restore holds all of it under the one session.
TEST_F(DataCollectionWindowTest, MinimisingKeepsTheSessionAndRecordingGoesOn)
{
    QTemporaryDir results;
    vavtest::ScopedEnv resultsDir("VAV_CONNECT_COLLECTION_RESULTS_DIR", QFile::encodeName(results.path()).constData());
    window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, rig->orvs);
    showAndWait(*window);
    typeInto(*window, "recorderName", QStringLiteral("Ana"));
    ASSERT_TRUE(clickItem(*window, "startButton"));
    const DataCollectionWriter& writer = window->recorder().writer();
    ASSERT_TRUE(writer.isRecording());
    const std::string session = writer.sessionId();
    ASSERT_TRUE(eventually([&] { return writer.pendingRecords() > 100; }, kArmbandWait));

    x11::iconify(x11::windowId(window->windowHandle()));
    ASSERT_TRUE(eventually([&] { return window->isMinimized() && !window->windowHandle()->isExposed(); }));
    const std::size_t atMinimise = writer.pendingRecords();
    ASSERT_TRUE(writer.isRecording());
    EXPECT_TRUE(eventually([&] { return writer.pendingRecords() > atMinimise + 100; }, kArmbandWait))
        << "recording goes on while minimised";

    // Back as the tray brings it.
    window->setWindowState(Qt::WindowNoState);
    window->show();
    window->raise();
    ASSERT_TRUE(eventually([&] { return !window->isMinimized() && window->windowHandle()->isExposed(); }));
    EXPECT_EQ(writer.sessionId(), session);
    EXPECT_TRUE(window->shouldStreamData());

    QSignalSpy saved(&window->recorder(), &QDataRecorder::dataSaved);
    window->recorder().saveDataToFile();
    ASSERT_TRUE(eventually([&] { return saved.count() == 1; }));
    const QString path = saved.at(0).at(0).toString();
    EXPECT_EQ(QFileInfo(path).fileName(), QString::fromStdString(session) + QStringLiteral(".json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(document.value("sessionId").toString().toStdString(), session);
    EXPECT_GT(static_cast<std::size_t>(document.value("data").toArray().size()), atMinimise + 100);
}

// A hub reset replaces every armband's object: once the armband attaches to
// the new hub the window, its modes and its recorder follow it again, in the
// same session.
TEST_F(DataCollectionWindowTest, AfterAHubResetTheWindowAndItsRecorderFollowTheArmbandAgain)
{
    window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, rig->orvs);
    showAndWait(*window);
    typeInto(*window, "recorderName", QStringLiteral("Ana"));
    ASSERT_TRUE(clickItem(*window, "startButton"));
    const DataCollectionWriter& writer = window->recorder().writer();
    const std::string session = writer.sessionId();
    ASSERT_TRUE(eventually([&] { return writer.pendingRecords() > 0; }, kArmbandWait));

    const QPointer<QVav> before = rig->vav;
    ASSERT_TRUE(vavtest::reachDongle(*rig->dongle, *rig->hub, kArmbandWait));
    rig->dongle->skipPending();
    ASSERT_TRUE(vavtest::attachArmband(*rig->hub, [&] { return rig->orvs.vavForMacAddress(rig->mac); }, kArmbandWait));
    QVav* after = rig->orvs.vavForMacAddress(rig->mac);
    ASSERT_NE(after, before.data());
    EXPECT_EQ(window->vav(), after);
    EXPECT_EQ(window->rootContext()->contextProperty("vav").value<QObject*>(), after);
    EXPECT_EQ(window->recorder().vav(), after);
    EXPECT_EQ(window->priority(after), 3);
    EXPECT_TRUE(rig->waitForModes("emg=1 imu=3 classifier=0")) << "streaming again";

    const std::size_t atReattach = writer.pendingRecords();
    EXPECT_TRUE(eventually([&] { return writer.pendingRecords() > atReattach + 100; }, kArmbandWait))
        << "the new armband's streams are recorded";
    EXPECT_EQ(writer.sessionId(), session);
    EXPECT_EQ(writer.macAddress(), after->macAddressAsString().toStdString());
}

// The spool's folder cannot be made: once its bounded memory is full the
// window says that records are being lost, and where they could not be
// stored (the spool lies in the cache folder, not in the results folder).
// Once a save has written the file that tells of them, and nothing is being
// dropped, the warning goes.
TEST_F(DataCollectionWindowTest, RecordsTheSpoolCannotTakeAreShownAsLostUntilASavedFileTellsOfThem)
{
    QTemporaryDir dir;
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    vavtest::ScopedEnv resultsDir("VAV_CONNECT_COLLECTION_RESULTS_DIR",
                                  QFile::encodeName(dir.filePath("results")).constData());
    window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, rig->orvs);
    CollectorDataRecorder& recorder = window->recorder();
    const QString spool = dir.filePath("plain/spool");
    recorder.writer().setSpoolDirectory(spool);
    showAndWait(*window);
    EXPECT_FALSE(findItem(*window, "dataLostWarning")->isVisible());

    const QList<int8_t> emg{1, -2, 3, -4, 5, -6, 7, -8};
    for (int i = 0; i < 200000 && recorder.lostRecords() == 0; ++i)
        recorder.onEmgData(1700000000000000ULL + static_cast<std::uint64_t>(i), emg);
    ASSERT_GT(recorder.lostRecords(), 0u);
    ASSERT_TRUE(eventually([&] { return findItem(*window, "dataLostWarning")->isVisible(); }));
    EXPECT_TRUE(itemText(*window, "dataLostWarning")
                    .startsWith("Records could not be stored in " + spool
                                + ": the disk is full or the folder cannot be written. Records lost: "))
        << itemText(*window, "dataLostWarning").toStdString();
    screenshot(*window, QStringLiteral("data-collection-data-lost"), [&](const QImage& image) {
        return itemShowsColour(*window, image, "dataLostWarning", kFailureRed);
    });

    // The folder can be made again; the save writes the records kept and
    // the DataLost record.
    ASSERT_TRUE(QFile::remove(dir.filePath("plain")));
    QSignalSpy saved(&recorder, &QDataRecorder::dataSaved);
    recorder.saveDataToFile();
    ASSERT_TRUE(saved.wait(20000));
    EXPECT_TRUE(eventually([&] { return !findItem(*window, "dataLostWarning")->isVisible(); }))
        << itemText(*window, "dataLostWarning").toStdString();
    QFile file(saved.front().front().toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(R"({"data":{"reason":"spoolNotWritable","value":)"));
}

// A close with records not yet saved asks: Cancel keeps the window and its
// records; Save whose file the disk cannot take says so and keeps them too;
// Discard closes.
TEST_F(DataCollectionWindowTest, ClosingWithUnsavedRecordsAsksFirst)
{
    QTemporaryDir dir;
    vavtest::ScopedEnv resultsDir("VAV_CONNECT_COLLECTION_RESULTS_DIR",
                                  QFile::encodeName(dir.filePath("results")).constData());
    window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, rig->orvs);
    CollectorDataRecorder& recorder = window->recorder();
    recorder.writer().setSpoolDirectory(dir.filePath("spool"));
    showAndWait(*window);
    const QList<int8_t> emg{1, -2, 3, -4, 5, -6, 7, -8};
    for (int i = 0; i < 20; ++i)
        recorder.onEmgData(1700000000000000ULL + static_cast<std::uint64_t>(i), emg);
    ASSERT_TRUE(window->hasUnsavedRecords());
    // The armband's own events may add to them, never take any away.
    const std::size_t recorded = recorder.writer().pendingRecords();

    {
        BoxAnswer cancel(QStringLiteral("Cancel"));
        EXPECT_FALSE(window->close());
        EXPECT_TRUE(cancel.answered());
        QStringList buttons = cancel.buttons();
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Cancel", "Discard", "Save"}));
        EXPECT_EQ(cancel.text(), QStringLiteral("The recorded data has not been saved."));
        EXPECT_TRUE(window->isVisible());
        EXPECT_GE(recorder.writer().pendingRecords(), recorded);
    }
    {
        struct rlimit limit {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = limit;
        tiny.rlim_cur = 16;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        BoxAnswer save(QStringLiteral("Save"));
        EXPECT_FALSE(window->close());
        ASSERT_TRUE(save.answered());
        BoxAnswer failure(QStringLiteral("OK"));
        EXPECT_TRUE(eventually([&] { return failure.answered(); }));
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(failure.text().startsWith("The data could not be saved: Could not write "))
            << failure.text().toStdString();
        EXPECT_TRUE(window->isVisible());
        EXPECT_GE(recorder.writer().pendingRecords(), recorded);
    }
    {
        BoxAnswer discard(QStringLiteral("Discard"));
        EXPECT_TRUE(window->close());
        EXPECT_TRUE(discard.answered());
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(recorder.writer().pendingRecords(), 0u);
        EXPECT_TRUE(QDir(dir.filePath("results")).entryList({"*.json"}, QDir::Files).isEmpty());
    }
}

TEST_F(DataCollectionWindowTest, TheTextsTypedAreThereInTheNextWindowAndTheNextRun)
{
    window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, rig->orvs);
    showAndWait(*window);
    for (const char* field : {"recorderName", "location", "protocolVersion"})
        EXPECT_EQ(itemText(*window, field), QString()) << field;
    typeInto(*window, "recorderName", QStringLiteral("Ana Müller"));
    typeInto(*window, "location", QStringLiteral("Lab 2, Zürich"));
    typeInto(*window, "protocolVersion", QStringLiteral("3.1"));
    ASSERT_TRUE(clickItem(*window, "startButton"));
    ASSERT_EQ(currentPage(*window), "protocol");

    EXPECT_EQ(storedText("FieldModeRecorderName"), QStringLiteral("Ana Müller"));
    EXPECT_EQ(storedText("FieldModeLocation"), QStringLiteral("Lab 2, Zürich"));
    EXPECT_EQ(storedText("FieldModeProtocolVersion"), QStringLiteral("3.1"));
    EXPECT_EQ(QSettings().group(), QString()) << "the group was left open";

    BoxAnswer discard(QStringLiteral("Discard"));
    window->close();
    EXPECT_TRUE(discard.answered());
    window.reset();
    window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, rig->orvs);
    EXPECT_EQ(itemText(*window, "recorderName"), QStringLiteral("Ana Müller"));
    EXPECT_EQ(itemText(*window, "location"), QStringLiteral("Lab 2, Zürich"));
    EXPECT_EQ(itemText(*window, "protocolVersion"), QStringLiteral("3.1"));
    EXPECT_EQ(window->wrapper().getCachedFieldModeLocation(), QStringLiteral("Lab 2, Zürich"));

    // The next run of the program: another process, with the same settings
    // folder, reads them through the window's own object.
    QProcess nextRun;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VAV_TEST_NEXT_RUN"), QStringLiteral("1"));
    nextRun.setProcessEnvironment(environment);
    nextRun.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=DataCollectionNextRun.PrintsTheRememberedTexts")});
    ASSERT_TRUE(nextRun.waitForFinished(60000));
    ASSERT_EQ(nextRun.exitCode(), 0) << nextRun.readAllStandardError().toStdString();
    const QString printed = QString::fromUtf8(nextRun.readAllStandardOutput());
    for (const QString& line : {QStringLiteral("name=Ana Müller"), QStringLiteral("location=Lab 2, Zürich"),
                                QStringLiteral("protocol=3.1")})
        EXPECT_TRUE(printed.contains(line + QLatin1Char('\n'))) << line.toStdString() << " in " << printed.toStdString();
}

// The second process of the test above: only there, it prints what the window
// remembers, as the next run of the program would read it.
TEST(DataCollectionNextRun, PrintsTheRememberedTexts)
{
    if (!qEnvironmentVariableIsSet("VAV_TEST_NEXT_RUN"))
        GTEST_SKIP() << "run by another test as the program's next run";
    QCoreApplication::setOrganizationName(QStringLiteral("Virovov Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Vez Urezora"));
    DataCollectionWindowWrapper wrapper(nullptr);
    std::cout << "name=" << wrapper.getCachedFieldModeRecorderName().toStdString() << '\n'
              << "location=" << wrapper.getCachedFieldModeLocation().toStdString() << '\n'
              << "protocol=" << wrapper.getCachedFieldModeProtocolVersion().toStdString() << '\n';
}

// The protocol walked through in the window, then saved: first into a folder
// that cannot be made (the reason is shown, nothing lost), then for real.
TEST_F(DataCollectionWindowTest, AProtocolWalkedThroughIsSavedAndAFailedSaveIsShown)
{
    QTemporaryDir results;
    QFile plain(QDir(results.path()).filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Neither the folder named nor the fallback in the home folder can be
    // made: each lies under a plain file.
    vavtest::ScopedEnv resultsDir("VAV_CONNECT_COLLECTION_RESULTS_DIR",
                                  QFile::encodeName(QDir(results.path()).filePath("plain/results")).constData());
    const QString fallback = QDir::home().filePath(QStringLiteral("com.virovov.datacollection"));
    QFile blocker(fallback);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); QDir(path).removeRecursively(); }
    } cleanup{fallback};

    window = std::make_unique<DataCollectionWindow>(*rig->hub, rig->interpreter, rig->orvs);
    showAndWait(*window);
    typeInto(*window, "recorderName", QStringLiteral("Ana"));
    ASSERT_TRUE(clickItem(*window, "startButton"));
    EXPECT_TRUE(window->shouldStreamData()) << "starting the protocol streams";
    EXPECT_TRUE(findItem(*window, "streamSwitch")->property("checked").toBool());

    const QStringList gestures{"Rest", "Fist", "Wave In", "Wave Out", "Fingers Spread", "Double Tap"};
    for (int i = 0; i < gestures.size(); ++i) {
        SCOPED_TRACE(gestures[i].toStdString());
        ASSERT_EQ(itemText(*window, "currentGesture"), gestures[i]);
        ASSERT_TRUE(clickItem(*window, "gestureButton")); // start
        if (i == 0)
            screenshot(*window, QStringLiteral("data-collection-protocol"),
                       [&](const QImage& image) { return itemShowsColour(*window, image, "currentGesture", accentColour()); });
        ASSERT_TRUE(clickItem(*window, "gestureButton")); // end
        ASSERT_TRUE(clickItem(*window, i == 2 ? "confirmNo" : "confirmYes"));
        if (i == 1) {
            // Fist again.
            ASSERT_TRUE(clickItem(*window, "redoButton"));
            ASSERT_EQ(itemText(*window, "currentGesture"), gestures[1]);
            ASSERT_TRUE(clickItem(*window, "gestureButton"));
            ASSERT_TRUE(clickItem(*window, "gestureButton"));
            ASSERT_TRUE(clickItem(*window, "confirmYes"));
        }
    }
    ASSERT_EQ(currentPage(*window), "finish");

    ASSERT_TRUE(clickItem(*window, "saveButton"));
    ASSERT_TRUE(eventually([&] { return findItem(*window, "saveStatus")->isVisible(); }));
    const QString failure = itemText(*window, "saveStatus");
    EXPECT_TRUE(failure.startsWith("The data could not be saved: Could not open " + fallback + "/"))
        << failure.toStdString();
    screenshot(*window, QStringLiteral("data-collection-save-failed"),
               [&](const QImage& image) { return itemShowsColour(*window, image, "saveStatus", kFailureRed); });

    ASSERT_TRUE(QFile::remove(fallback));
    ASSERT_TRUE(clickItem(*window, "saveButton"));
    ASSERT_TRUE(eventually([&] { return itemText(*window, "saveStatus").startsWith("Saved to "); }))
        << itemText(*window, "saveStatus").toStdString();
    const QString path = itemText(*window, "saveStatus").mid(QStringLiteral("Saved to ").size());
    EXPECT_TRUE(path.startsWith(fallback + "/")) << path.toStdString();
    screenshot(*window, QStringLiteral("data-collection-saved"), [&](const QImage& image) {
        return drawn(*window, image, "saveStatus") && !itemShowsColour(*window, image, "saveStatus", kFailureRed);
    });

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    QStringList actions;
    int featureVectorsOrImu = 0;
    for (const QJsonValue& record : document.value("data").toArray()) {
        const QString name = record.toObject().value("eventName").toString();
        if (name == "collector::Metadata" || name.startsWith("collector::Gesture")
            || name == "collector::CurrentGesture" || name == "collector::ConfirmedSuccess"
            || name == "collector::RedoPreviousGesture" || name == "collector::StartDate")
            actions << name.mid(11);
        else if (name != "collector::VezUrezoraed")
            ++featureVectorsOrImu;
    }
    EXPECT_EQ(actions.mid(0, 8), (QStringList{"Metadata", "StartDate", "CurrentGesture", "GestureStarted",
                                              "GestureEnded", "ConfirmedSuccess", "CurrentGesture",
                                              "GestureStarted"}));
    EXPECT_EQ(actions.count("GestureStarted"), 7);
    EXPECT_EQ(actions.count("ConfirmedSuccess"), 7);
    EXPECT_EQ(actions.count("RedoPreviousGesture"), 1);
    EXPECT_GT(featureVectorsOrImu, 0) << "the armband's streams were recorded";
    EXPECT_EQ(document.value("macAddress").toString(), rig->vav->macAddressAsString());

    // A new session starts the protocol over in the same window, the
    // streams off with its switch.
    rig->dongle->skipPending();
    ASSERT_TRUE(clickItem(*window, "restartButton"));
    ASSERT_TRUE(eventually([&] { return currentPage(*window) == "setup"; }));
    EXPECT_EQ(itemText(*window, "recorderName"), QStringLiteral("Ana"));
    EXPECT_FALSE(findItem(*window, "streamSwitch")->property("checked").toBool());
    EXPECT_FALSE(window->shouldStreamData());
    EXPECT_TRUE(rig->waitForModes("emg=0 imu=0 classifier=0"));
}

} // namespace
