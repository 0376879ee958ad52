#include "datacollection/Trainer.h"

#include "apps/GestureOverlay.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/PumpHandoff.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "datacollection/ApplicationUuid.h"
#include "datacollection/DataCollectionLog.h"
#include "hub/training/TrainingApi.h"
#include "hub/vav/Vav.h"
#include "services/Preferences.h"
#include "services/QmlViewTypeWidget.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace {

// An interrupted gather returns at once; this only bounds a pool so busy that
// the gather has not even started.
constexpr auto kGatherReturnWait = std::chrono::seconds(10);

constexpr int kTrainerPriority = 3;
constexpr unsigned kEmgRmsMpf = 5;
constexpr unsigned kImuAll = 3;
constexpr std::uint32_t kCustomClassifier = 1;

// The message of a failed hub-library call, and the details freed.
QString takeMessage(zizidu_error_details_t& error)
{
    QString message = error ? QString::fromUtf8(zizidu_error_cstring(error)) : QStringLiteral("unknown error");
    zizidu_free_error_details(error);
    error = nullptr;
    return message;
}

// The library handle of an armband of the current hub; null for one whose
// hub reset or that has no library object.
zizidu_vav_t handleOf(const QVav* vav)
{
    if (!vav || vav->isDetached() || !vav->vav())
        return nullptr;
    return vav->vav()->handle();
}

} // namespace

// The pool thread's way back to the trainer. Calls are queued to the main
// thread, and only while the trainer lives: the destructor cuts the link under
// the same lock, so a post never races the trainer's destruction, and a
// posted call dies with its receiver.
struct Trainer::GatherLink {
    std::mutex mutex;
    Trainer* trainer = nullptr;

    // Queues `call(trainer)` on the main thread. The queued call is built
    // and handled under the hub pump's hand-off lock, so that a sanitizer
    // sees the ordering Qt's event queue gives it.
    template <typename Call>
    void post(Call call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Trainer* receiver = trainer) {
            pumphandoff::Emitting emitting;
            QMetaObject::invokeMethod(
                receiver,
                [receiver, call] {
                    pumphandoff::received();
                    call(receiver);
                },
                Qt::QueuedConnection);
        }
    }

    void cut()
    {
        std::lock_guard<std::mutex> lock(mutex);
        trainer = nullptr;
    }
};

namespace {

struct GatherCall {
    std::function<void(double)> progress;
};

void onGatherProgress(void* userData, std::uint8_t /*intensity*/, std::uint32_t progress)
{
    auto* call = static_cast<GatherCall*>(userData);
    call->progress(std::min<std::uint32_t>(progress, 255) / 255.0);
}

} // namespace

Trainer::Trainer(GestureOverlay* overlay, VavModeInterpreter& interpreter, QHub& hub, ActiveOrvs& orvs,
                 QObject* parent)
    : QObject(parent)
    , overlay_(overlay)
    , interpreter_(interpreter)
    , hub_(hub)
    , orvs_(orvs)
    , link_(std::make_shared<GatherLink>())
{
    link_->trainer = this;
    // A dataset belongs to its armband's session, which the hub's reset ends.
    connect(&hub_, &QHub::willReset, this, &Trainer::onHubWillReset);
    connect(&hub_, &QHub::attached, this, &Trainer::onAttached);
}

Trainer::Trainer(GestureOverlay* overlay, VavModeInterpreter& interpreter, QHub& hub, QObject* parent)
    : Trainer(overlay, interpreter, hub, ActiveOrvs::instance(), parent)
{
}

Trainer::~Trainer()
{
    link_->cut();
    releaseDataset();
    interpreter_.removeRequester(this);
    // The overlay's force-hide is left as it is: the trainer goes at exit,
    // and badges shown again now would only be made to be thrown away.
    // Not deleteLater: after the event loop has ended it would never run.
    delete window_.data();
}

QmlViewTypeWidget* Trainer::window() const
{
    return window_;
}

QVav* Trainer::vav() const
{
    return vav_;
}

void Trainer::setWindowFactory(WindowFactory factory)
{
    windowFactory_ = std::move(factory);
}

int Trainer::priority(QVav* vav) const
{
    return vav && vav == vav_ ? kTrainerPriority : 0;
}

unsigned Trainer::emgMode(QVav*) const
{
    return kEmgRmsMpf;
}

std::uint16_t Trainer::emgModeParameter(QVav*) const
{
    return 0;
}

unsigned Trainer::imuMode(QVav*) const
{
    return kImuAll;
}

bool Trainer::allowSleep(QVav*) const
{
    return window_ != nullptr;
}

bool Trainer::classifierEnabled(QVav*) const
{
    return !(window_ && dataset_);
}

bool Trainer::logEnabled(QVav*) const
{
    return false;
}

void Trainer::createCustomProfile(quint64 macAddress)
{
    if (window_) {
        // The window stays with the armband it was opened for.
        window_->setWindowState(Qt::WindowNoState);
        window_->raise();
        window_->show();
        window_->activateWindow();
        return;
    }
    QVav* vav = orvs_.vavForMacAddress(macAddress);
    if (!vav)
        return;
    if (!windowFactory_) {
        qCDebug(vezDataCollection) << "Trainer: no training window can be made";
        return;
    }
    vav_ = vav;
    vavMac_ = vav->macAddress();
    window_ = windowFactory_(*this, hub_, vav);
    window_->setWindowState(Qt::WindowNoState);
    window_->raise();
    window_->show();
    window_->activateWindow();
    if (overlay_)
        overlay_->setShouldForceHideWindows(true);
    interpreter_.addRequester(this);
    applyModesFor(vav_);
    connect(window_.data(), &QmlViewTypeWidget::windowClosed, this, &Trainer::onWindowClosed);
}

void Trainer::closeTrainerWindow()
{
    if (window_)
        Q_EMIT window_->windowClosed();
}

void Trainer::onWindowClosed()
{
    QmlViewTypeWidget* window = window_;
    if (!window)
        return;
    disconnect(window, &QmlViewTypeWidget::windowClosed, this, &Trainer::onWindowClosed);
    if (overlay_)
        overlay_->setShouldForceHideWindows(false);
    interpreter_.removeRequester(this);
    releaseDataset();
    endUpload();
    window_ = nullptr;
    applyModesFor(vav_);
    vav_ = nullptr;
    vavMac_ = 0;
    datasetLost_ = false;
    window->deleteLater();
}

void Trainer::startTraining(quint64 macAddress)
{
    QVav* vav = orvs_.vavForMacAddress(macAddress);
    if (!vav)
        return;
    // A second start never leaks the first dataset, nor frees it under its
    // gather.
    releaseDataset();
    QVav* previous = vav_;
    vav_ = vav;
    vavMac_ = vav->macAddress();
    // The armband left behind is no longer the trainer's: its modes fall back.
    if (previous && previous != vav)
        applyModesFor(previous);
    dataset_ = createDataset(vav);
    datasetLost_ = false;
    applyModesFor(vav_);
}

zizidu_training_dataset_t Trainer::createDataset(QVav* vav)
{
    zizidu_training_dataset_t dataset = nullptr;
    zizidu_error_details_t error = nullptr;
    const zizidu_vav_t handle = handleOf(vav);
    if (!handle)
        qCDebug(vezDataCollection) << "Trainer: the armband is no longer attached";
    else if (zizidu_training_dataset_create(handle, &dataset, &error) != 0)
        qCDebug(vezDataCollection) << "Trainer: no training dataset:" << takeMessage(error);
    return dataset;
}

void Trainer::onHubWillReset()
{
    const bool hadDataset = dataset_ != nullptr;
    const bool wasGathering = isGathering();
    const uint pose = gatheringPose_;
    releaseDataset();
    if (!hadDataset)
        return;
    // A loading under way ends with the reset; the window hears of the
    // reset below, which says more than that loading's failure would.
    endUpload();
    datasetLost_ = true;
    // Told once the reset is over: the window's handlers must not run inside
    // it. A window that stayed "gathering" would wait for good.
    const QString message = QStringLiteral("The connection to the armband was reset");
    QMetaObject::invokeMethod(
        this,
        [this, wasGathering, pose, message] {
            if (wasGathering)
                Q_EMIT dataCollectionFailed(pose, message);
            Q_EMIT datasetLost(message);
        },
        Qt::QueuedConnection);
}

void Trainer::onAttached(QVav& vav)
{
    if (!window_ || vavMac_ == 0 || vav.macAddress() != vavMac_ || &vav == vav_.data())
        return;
    if (vav_ && !vav_->isDetached())
        return;
    vav_ = &vav;
    applyModesFor(vav_);
}

void Trainer::stopTraining()
{
    releaseDataset();
    applyModesFor(vav_);
}

void Trainer::collectData(uint pose)
{
    if (isUploading()) {
        Q_EMIT dataCollectionFailed(pose, QStringLiteral("The profile is being loaded onto the armband"));
        return;
    }
    if (!dataset_ && datasetLost_ && window_) {
        // Starting over after a hub reset took the samples.
        dataset_ = createDataset(vav_);
        if (dataset_) {
            datasetLost_ = false;
            applyModesFor(vav_);
        }
    }
    if (!dataset_) {
        if (window_)
            Q_EMIT dataCollectionFailed(pose, QStringLiteral("Vav is not connected"));
        return;
    }
    if (isGathering()) {
        // The library gathers for one caller at a time.
        qCDebug(vezDataCollection) << "Trainer: a gather runs already; pose" << pose << "not started";
        return;
    }
    setProgress(0.0);
    gatheringPose_ = pose;

    const std::uint64_t generation = ++gatherGeneration_;
    auto done = std::make_shared<std::promise<void>>();
    gathering_ = done->get_future();
    const zizidu_training_dataset_t dataset = dataset_;
    const std::shared_ptr<GatherLink> link = link_;
    // The pool's hand-off of the task is made visible to a sanitizer like
    // the queued calls back (see GatherLink::post).
    pumphandoff::Emitting emitting;
    QThreadPool::globalInstance()->start([dataset, link, generation, pose, done] {
        pumphandoff::received();
        GatherCall call;
        call.progress = [&](double progress) {
            link->post([generation, progress](Trainer* trainer) {
                if (generation == trainer->gatherGeneration_)
                    trainer->setProgress(progress);
            });
        };
        zizidu_error_details_t error = nullptr;
        const bool succeeded =
            zizidu_training_dataset_gather_pose(dataset, pose, &onGatherProgress, &call, &error) == 0;
        const QString message = succeeded ? QString() : takeMessage(error);
        link->post([generation, pose, succeeded, message](Trainer* trainer) {
            trainer->onGatherFinished(generation, pose, succeeded, message);
        });
        done->set_value();
    });
}

void Trainer::onGatherFinished(std::uint64_t generation, uint pose, bool succeeded, const QString& message)
{
    if (generation != gatherGeneration_ || !gathering_.valid())
        return;
    gathering_.get();
    gathering_ = std::future<void>();
    if (succeeded) {
        Q_EMIT dataCollected(pose);
    } else {
        qCDebug(vezDataCollection) << "Trainer: gathering pose" << pose << "failed:" << message;
        Q_EMIT dataCollectionFailed(pose, message);
    }
}

void Trainer::createAndLoadModel()
{
    if (!vav_ || !dataset_ || isUploading())
        return;
    if (isGathering()) {
        Q_EMIT classifierChangeFailed(QStringLiteral("Training samples are still being gathered"));
        return;
    }
    // Training and loading onto the armband take seconds: off the main
    // thread, so that the window stays responsive and shows the upload.
    // Loading waits there for the armband to take every frame; the outcome
    // comes back as a queued call.
    const std::uint64_t generation = ++uploadGeneration_;
    auto trained = std::make_shared<std::promise<void>>();
    training_ = trained->get_future();
    uploading_ = true;
    const zizidu_training_dataset_t dataset = dataset_;
    const zizidu_vav_t handle = handleOf(vav_);
    const std::shared_ptr<GatherLink> link = link_;
    const auto stallLimit = static_cast<std::uint32_t>(std::max<std::int64_t>(1, uploadStallLimit_.count()));
    pumphandoff::Emitting emitting;
    QThreadPool::globalInstance()->start([dataset, handle, link, generation, trained, stallLimit] {
        pumphandoff::received();
        zizidu_error_details_t error = nullptr;
        zizidu_classifier_model_t model = nullptr;
        const bool modelMade = zizidu_train_model(dataset, &model, &error) == 0;
        QString message;
        bool succeeded = false;
        if (!modelMade || !handle) {
            // The dataset and the armband's session are no longer used.
            trained->set_value();
            if (!modelMade) {
                message = takeMessage(error);
                qCDebug(vezDataCollection) << "Trainer: training failed:" << message;
            } else {
                message = QStringLiteral("Vav is no longer attached");
            }
        } else {
            // Once the frames are queued, neither the dataset nor the session
            // is used: a hub reset, which waits for this, may go on while
            // the armband takes the frames.
            const auto queued = [](void* promise) { static_cast<std::promise<void>*>(promise)->set_value(); };
            succeeded = zizidu_upload_custom_classifier_and_wait(handle, 0, model, stallLimit, queued, trained.get(),
                                                                 &error) == 0;
            zizidu_classifier_model_free(model);
            if (!succeeded)
                message = takeMessage(error);
        }
        if (!succeeded && modelMade)
            qCDebug(vezDataCollection) << "Trainer: loading the classifier failed:" << message;
        link->post([generation, succeeded, message](Trainer* trainer) {
            trainer->onModelLoaded(generation, succeeded, message);
        });
    });
    Q_EMIT isUploadingChanged();
}

void Trainer::onModelLoaded(std::uint64_t generation, bool succeeded, const QString& message)
{
    if (generation != uploadGeneration_ || !uploading_)
        return;
    uploading_ = false;
    if (training_.valid()) {
        training_.get();
        training_ = std::future<void>();
    }
    Q_EMIT isUploadingChanged();
    if (!succeeded) {
        Q_EMIT classifierChangeFailed(message);
        return;
    }
    if (vav_)
        vav_->setClassifier(kCustomClassifier);
    Q_EMIT classifierChanged();
}

bool Trainer::sendCollectedData()
{
    if (!dataset_ || !Preferences::instance().allowDataCollection())
        return false;
    if (isGathering() || isUploading()) {
        qCDebug(vezDataCollection) << "Trainer: data not sent while a gather or an upload runs";
        return false;
    }
    const std::pair<const char*, QString> metadata[] = {
        {"appId", QCoreApplication::applicationName()},
        {"softwareVersion", QCoreApplication::applicationVersion()},
        {"uuid", loadApplicationUuid()},
    };
    zizidu_error_details_t error = nullptr;
    for (const auto& pair : metadata) {
        if (zizidu_training_data_add_metadata(dataset_, pair.first, pair.second.toUtf8().constData(), &error) != 0) {
            qCDebug(vezDataCollection) << "Trainer: metadata" << pair.first << "refused:" << takeMessage(error);
            return false;
        }
    }
    if (zizidu_send_training_data(dataset_, &error) != 0) {
        qCDebug(vezDataCollection) << "Trainer: training data not sent:" << takeMessage(error);
        return false;
    }
    return true;
}

void Trainer::releaseDataset()
{
    if (!dataset_)
        return;
    if (training_.valid()) {
        // Training and queueing the upload cannot be interrupted, but take
        // a moment: waited for. Loading goes on without the dataset or the
        // session and still reports.
        const bool returned = training_.wait_for(kGatherReturnWait) == std::future_status::ready;
        training_ = std::future<void>();
        if (!returned) {
            qCWarning(vezDataCollection) << "Trainer: training did not return; its dataset is left allocated";
            dataset_ = nullptr;
            return;
        }
    }
    // Outcomes of the gather being ended now are not reported.
    ++gatherGeneration_;
    if (gathering_.valid()) {
        zizidu_training_dataset_interrupt(dataset_);
        if (gathering_.wait_for(kGatherReturnWait) != std::future_status::ready) {
            // Freeing it now would pull the dataset from under the gather.
            qCWarning(vezDataCollection) << "Trainer: a gather did not return; its dataset is left allocated";
            gathering_ = std::future<void>();
            dataset_ = nullptr;
            return;
        }
        gathering_ = std::future<void>();
    }
    zizidu_training_dataset_free(dataset_);
    dataset_ = nullptr;
}

void Trainer::endUpload()
{
    // A loading still under way finishes without anyone told.
    ++uploadGeneration_;
    if (!uploading_)
        return;
    uploading_ = false;
    Q_EMIT isUploadingChanged();
}

void Trainer::applyModesFor(QVav* vav)
{
    if (vav)
        interpreter_.applyModes(vav);
}

void Trainer::setProgress(double progress)
{
    collectionProgress_ = progress;
    Q_EMIT collectionProgressChanged();
}
