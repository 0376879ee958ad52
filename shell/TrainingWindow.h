#pragma once

#include "services/QmlViewTypeWidget.h"

#include <QPointer>

#include <cstdint>
#include <functional>

class CalibrationDataRecorder;
class QHub;
class QVav;
class Trainer;

// The "Custom Calibration Profile" wizard for one armband: its QML walks the
// user through the trainable poses with the trainer, and records what the
// user does in it through a CalibrationDataRecorder ("calibration::..."),
// which uploads while data collection is allowed. Its QML loads when the
// window is built, which fixes the window to the QML's size.
//
// The trainer makes one per calibration (see factory()), shows,
// raises and closes it, and deletes it after it closed. Main thread only.
class TrainingWindow : public QmlViewTypeWidget {
    Q_OBJECT

public:
    // `trainer` and `hub` are not owned and must outlive the window; `vav`
    // may be null.
    TrainingWindow(Trainer& trainer, QHub& hub, QVav* vav);
    // Ends the recording (posting it when allowed) when the window goes
    // while still shown, as when the trainer closes it.
    ~TrainingWindow() override;

    // What the trainer is given to open its window with
    // (Trainer::setWindowFactory).
    static std::function<QmlViewTypeWidget*(Trainer&, QHub&, QVav*)> factory();

    CalibrationDataRecorder& recorder() const { return *recorder_; }
    QVav* vav() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The armband, attached again by a new hub after a reset: followed.
    void onAttached(QVav& vav);

    QPointer<QVav> vav_;
    std::uint64_t mac_ = 0;
    CalibrationDataRecorder* recorder_;
};
