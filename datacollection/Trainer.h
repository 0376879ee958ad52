#pragma once

#include "bridge/modes/VavModeRequester.h"
#include "hub/zizidu.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>

class ActiveOrvs;
class GestureOverlay;
class QHub;
class QVav;
class QmlViewTypeWidget;
class VavModeInterpreter;

// The custom calibration flow for one armband: the training window walks the
// user through the poses, the trainer gathers each pose's samples through the
// hub library, trains a classifier from them, loads it onto the armband and
// switches the armband to it, and, when the user allows data collection, sends
// the gathered data to the maker's service. QML sees it as "trainer".
//
// While the training window is open the trainer asks for RMS/MPF streams and
// all IMU data at priority 3 for its armband, lets the armband sleep, and
// turns the built-in classifier off while a dataset exists.
//
// Gathering, and training and loading the classifier, run on Qt's global
// thread pool, one of them at a time. Loading waits there until the armband
// has taken the last frame of the classifier, so the switch to it and the
// success come only then. Progress and the outcome reach the main thread as
// queued calls, so every signal is emitted there. A dataset is never freed
// under a running gather or training: releasing it (stopTraining, the window
// closing, an armband change, a hub reset, the trainer's destruction)
// interrupts the gather and waits for it, or for the training, to return
// first; loading does not use the dataset and is not waited for.
//
// Main thread only, except the gather.
class Trainer : public QObject, public VavModeRequester {
    Q_OBJECT
    Q_PROPERTY(double collectionProgress READ collectionProgress NOTIFY collectionProgressChanged)
    // While createAndLoadModel trains and loads the classifier (off the main
    // thread), until the armband has taken it or loading failed.
    Q_PROPERTY(bool isUploading READ isUploading NOTIFY isUploadingChanged)

public:
    // Makes the training window for the armband (never null when called). The
    // trainer owns what it returns and deletes it after the window closed.
    using WindowFactory = std::function<QmlViewTypeWidget*(Trainer& trainer, QHub& hub, QVav* vav)>;

    // None is owned; `overlay` may be null.
    Trainer(GestureOverlay* overlay, VavModeInterpreter& interpreter, QHub& hub, ActiveOrvs& orvs,
            QObject* parent = nullptr);
    // Over the process-wide register of active armbands.
    Trainer(GestureOverlay* overlay, VavModeInterpreter& interpreter, QHub& hub, QObject* parent = nullptr);
    // Interrupts a running gather and waits for it, frees the dataset, and
    // deletes a window that is still open.
    ~Trainer() override;

    // Without a factory no window opens and createCustomProfile does nothing.
    void setWindowFactory(WindowFactory factory);

    double collectionProgress() const { return collectionProgress_; }
    // The open training window, else null.
    QmlViewTypeWidget* window() const;
    // The armband being trained, else null.
    QVav* vav() const;
    bool hasDataset() const { return dataset_ != nullptr; }
    bool isGathering() const { return gathering_.valid(); }
    bool isUploading() const { return uploading_; }
    // How long loading the classifier may go without the armband taking a
    // frame before it counts as failed.
    void setUploadStallLimit(std::chrono::milliseconds limit) { uploadStallLimit_ = limit; }

    int priority(QVav* vav) const override;
    unsigned emgMode(QVav* vav) const override;
    std::uint16_t emgModeParameter(QVav* vav) const override;
    unsigned imuMode(QVav* vav) const override;
    bool allowSleep(QVav* vav) const override;
    bool classifierEnabled(QVav* vav) const override;
    bool logEnabled(QVav* vav) const override;

Q_SIGNALS:
    void dataCollected(uint pose);
    void collectionProgressChanged();
    void classifierChanged();
    // A gather that did not deliver its samples (too few, the armband gone,
    // a pose that cannot be trained); `message` is the library's.
    void dataCollectionFailed(uint pose, QString message);
    // Training or loading the classifier failed (the armband went, a write
    // failed, or it stopped taking the frames); the armband's classifier was
    // left as it was.
    void classifierChangeFailed(QString message);
    // The samples gathered so far are gone (a hub reset ends the armband's
    // session and its dataset with it); a gather under way has ended with
    // dataCollectionFailed first. The next collectData starts a new dataset
    // once the armband is back.
    void datasetLost(QString message);
    void isUploadingChanged();

public:
    Q_INVOKABLE void createCustomProfile(quint64 macAddress);
    Q_INVOKABLE void closeTrainerWindow();
    Q_INVOKABLE void startTraining(quint64 macAddress);
    Q_INVOKABLE void stopTraining();
    Q_INVOKABLE void collectData(uint pose);
    Q_INVOKABLE void createAndLoadModel();
    // Whether the data went out: nothing is sent without a dataset, while a
    // gather runs, or while the user does not allow data collection.
    Q_INVOKABLE bool sendCollectedData();

private:
    struct GatherLink;

    void onWindowClosed();
    // Interrupts and awaits a running gather, then frees the dataset.
    void releaseDataset();
    // Forgets a loading under way: its outcome is not reported.
    void endUpload();
    void applyModesFor(QVav* vav);
    void setProgress(double progress);
    void onGatherFinished(std::uint64_t generation, uint pose, bool succeeded, const QString& message);
    void onModelLoaded(std::uint64_t generation, bool succeeded, const QString& message);
    void onHubWillReset();
    // The armband being trained, attached again by a new hub: followed.
    void onAttached(QVav& vav);
    // A new dataset for `vav`, or null (with a debug line).
    static zizidu_training_dataset_t createDataset(QVav* vav);

    GestureOverlay* overlay_;
    VavModeInterpreter& interpreter_;
    QHub& hub_;
    ActiveOrvs& orvs_;
    WindowFactory windowFactory_;
    QPointer<QmlViewTypeWidget> window_;
    QPointer<QVav> vav_;
    // The trained armband's address, kept to find it again after a hub reset.
    std::uint64_t vavMac_ = 0;
    // Set when a hub reset took the dataset; cleared by the next one made.
    bool datasetLost_ = false;
    // The pose the running gather is for.
    uint gatheringPose_ = 0;
    zizidu_training_dataset_t dataset_ = nullptr;
    double collectionProgress_ = 0.0;
    // The gather running on the pool, if any; ready once it returned.
    std::future<void> gathering_;
    // Which gather the queued outcomes belong to: one released early reports
    // nothing.
    std::uint64_t gatherGeneration_ = 0;
    // Training and loading run on the pool; ready once the training no
    // longer reads the dataset and the upload's frames are queued (the
    // armband's session is no longer used): neither the dataset nor the hub
    // goes before. Outcomes of an earlier generation are dropped.
    std::future<void> training_;
    bool uploading_ = false;
    std::uint64_t uploadGeneration_ = 0;
    std::chrono::milliseconds uploadStallLimit_{10000};
    // What the pool thread reaches the trainer through; cut in the destructor.
    std::shared_ptr<GatherLink> link_;
};
