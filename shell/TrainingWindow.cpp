/*
 * Builds the calibration wizard's scene around one armband and passes the window's focus and close
 * events on to a recorder. The constructor publishes the trainer, the armband and the recorder to
 * the QML, then loads it. Afterwards the hub's attached signal can put a new QVav object in place
 * of the old one, matched by the MAC address noted at construction.
 */
#include "shell/TrainingWindow.h"

#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "datacollection/CalibrationDataRecorder.h"
#include "datacollection/Trainer.h"
#include "shell/ShellWindowsResources.h"

#include <QQmlContext>

TrainingWindow::TrainingWindow(Trainer& trainer, QHub& hub, QVav* vav)
    : vav_(vav)
    , mac_(vav ? vav->macAddress() : 0)
    , recorder_(new CalibrationDataRecorder(this, &hub))
{
    initShellWindowsResources();
    setWindowFlags(kDialogWindowFlags);
    setWindowTitle(QStringLiteral("Custom Calibration Profile"));
    recorder_->setVav(vav);

    QQmlContext* context = rootContext();
    context->setContextProperty(QStringLiteral("resourcePath"), resourcePathUrl());
    context->setContextProperty(QStringLiteral("trainer"), &trainer);
    context->setContextProperty(QStringLiteral("vav"), vav);
    context->setContextProperty(QStringLiteral("recorder"), recorder_);

    connect(&hub, &QHub::attached, this, &TrainingWindow::onAttached);
    connect(this, &QmlViewTypeWidget::windowClosed, recorder_,
            [this] { recorder_->recordEvent(QStringLiteral("WindowClosed")); });

    // The context properties come first because the QML's bindings look them up while it loads.
    // The size is fixed last, since size() matches the scene only after the load.
    setSource(QUrl(QStringLiteral("qrc:/trainingwindow.qml")));
    setFixedSize(size());
}

TrainingWindow::~TrainingWindow()
{
    // Hidden here, while this class's hideEvent still runs, so that the
    // recorder sees the window go.
    if (isVisible())
        hide();
}

void TrainingWindow::onAttached(QVav& vav)
{
    // A window built without an armband has MAC 0 and follows nothing. An object still attached is
    // kept; vav_ is a QPointer, so a deleted one reads as null and lets its successor in.
    if (mac_ == 0 || vav.macAddress() != mac_ || &vav == vav_.data() || (vav_ && !vav_->isDetached()))
        return;
    vav_ = &vav;
    rootContext()->setContextProperty(QStringLiteral("vav"), &vav);
}

QVav* TrainingWindow::vav() const
{
    return vav_;
}

void TrainingWindow::focusInEvent(QFocusEvent* event)
{
    QmlViewTypeWidget::focusInEvent(event);
    recorder_->recordEvent(QStringLiteral("WindowFocusIn"));
}

void TrainingWindow::focusOutEvent(QFocusEvent* event)
{
    QmlViewTypeWidget::focusOutEvent(event);
    recorder_->recordEvent(QStringLiteral("WindowFocusOut"));
}

std::function<QmlViewTypeWidget*(Trainer&, QHub&, QVav*)> TrainingWindow::factory()
{
    return [](Trainer& trainer, QHub& hub, QVav* vav) -> QmlViewTypeWidget* {
        return new TrainingWindow(trainer, hub, vav);
    };
}
