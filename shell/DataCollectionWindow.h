#pragma once

#include "bridge/modes/VavModeRequester.h"
#include "services/QmlViewTypeWidget.h"

#include <QPointer>

#include <cstdint>
#include <functional>

class ActiveOrvs;
class CollectorDataRecorder;
class DataCollectionWindowWrapper;
class QHub;
class QVav;
class VavModeInterpreter;

// The field data-collection tool: a protocol of gestures recorded from one
// armband by a CollectorDataRecorder, with the recorder's name, the place and
// the protocol version remembered between runs. Its QML loads when the window
// is built, which fixes the window to the QML's size.
//
// It keeps the armband that was preferred when it was built (after a hub
// reset, the new hub's object for it once it attaches again) and asks for its
// streams at priority 3 once its QML switches streaming on: RMS EMG, or raw
// EMG in field mode (VAV_CONNECT_FIELD_MODE set, parameter 1000 and the
// armband's log on), and all IMU data. Closing it hands the armband's modes
// back.
//
// A close while it holds records not yet saved asks first: "Save" writes
// them to the results folder and closes once the file is in place (a save
// that fails is said, and the window stays), "Discard" closes, "Cancel"
// keeps it open. Main thread only.
class DataCollectionWindow : public QmlViewTypeWidget, public VavModeRequester {
    Q_OBJECT

public:
    // Neither is owned; both must outlive the window. Follows the preferred
    // armband of `orvs` at this moment.
    DataCollectionWindow(QHub& hub, VavModeInterpreter& interpreter, ActiveOrvs& orvs);
    // Over the process-wide register of active armbands.
    DataCollectionWindow(QHub& hub, VavModeInterpreter& interpreter);
    ~DataCollectionWindow() override;

    DataCollectionWindowWrapper& wrapper() const { return *wrapper_; }
    CollectorDataRecorder& recorder() const { return *recorder_; }
    // The armband found at construction; null when there was none or it went.
    QVav* vav() const;
    bool fieldModeEnabled() const { return fieldModeEnabled_; }
    bool shouldStreamData() const { return shouldStreamData_; }

    // Applies the armband's modes again.
    void setShouldStreamData(bool stream);

    // Whether it holds records that no saved file has.
    bool hasUnsavedRecords() const;
    // Closes it as its close button does, asking about unsaved records;
    // `afterClose` runs once it has closed: at once, or once "Save" has
    // written the file. Dropped when the window stays open.
    void closeThen(std::function<void()> afterClose);

    bool refuseClose() override;

    // Loads the QML again, so the protocol starts over, with streaming off
    // as at first; after the caller (the QML itself) has returned.
    void restartSession();

    int priority(QVav* vav) const override;
    unsigned emgMode(QVav* vav) const override;
    std::uint16_t emgModeParameter(QVav* vav) const override;
    unsigned imuMode(QVav* vav) const override;
    bool allowSleep(QVav* vav) const override;
    bool classifierEnabled(QVav* vav) const override;
    bool logEnabled(QVav* vav) const override;

private:
    void onWindowClosed();
    // "Save" was chosen: saves, then closes.
    void saveThenClose();
    // The armband, attached again by a new hub after a reset: followed.
    void onAttached(QVav& vav);

    DataCollectionWindowWrapper* wrapper_;
    CollectorDataRecorder* recorder_;
    VavModeInterpreter& interpreter_;
    QPointer<QVav> vav_;
    // Its address, 0 when there was none.
    const std::uint64_t mac_;
    const bool fieldModeEnabled_;
    bool shouldStreamData_ = false;
    // The question about unsaved records is open.
    bool asking_ = false;
    // "Save" was chosen and its file is being written.
    bool savingToClose_ = false;
    // The save is written: the next close goes through.
    bool saved_ = false;
    std::function<void()> afterClose_;
};
