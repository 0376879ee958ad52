#include "shell/DataCollectionWindow.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "datacollection/CollectorDataRecorder.h"
#include "shell/DataCollectionWindowWrapper.h"
#include "shell/ShellWindowsResources.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QQmlContext>
#include <QtGlobal>

#include <utility>

namespace {

const QUrl kCollectorQml(QStringLiteral("qrc:/collector.qml"));

constexpr int kPriority = 3;
constexpr unsigned kEmgNone = 0;
constexpr unsigned kEmgRms = 1;
constexpr unsigned kEmgRaw = 3;
constexpr unsigned kImuDisabled = 0;
constexpr unsigned kImuAll = 3;
constexpr std::uint16_t kFieldModeEmgParameter = 1000;

} // namespace

DataCollectionWindow::DataCollectionWindow(QHub& hub, VavModeInterpreter& interpreter, ActiveOrvs& orvs)
    : wrapper_(new DataCollectionWindowWrapper(this))
    , recorder_(new CollectorDataRecorder(this, &hub))
    , interpreter_(interpreter)
    , vav_(orvs.preferredVav())
    , mac_(vav_ ? vav_->macAddress() : 0)
    , fieldModeEnabled_(qEnvironmentVariableIsSet("VAV_CONNECT_FIELD_MODE"))
{
    initShellWindowsResources();
    setWindowTitle(QStringLiteral("Gesture Data Collection"));
    setWindowFlags(kDialogWindowFlags);
    recorder_->setVav(vav_);
    connect(this, &QmlViewTypeWidget::visibleChanged, wrapper_, &QmlViewTypeWrapper::visibleChanged);
    connect(this, &QmlViewTypeWidget::windowClosed, wrapper_, &QmlViewTypeWrapper::windowClosed);

    QQmlContext* context = rootContext();
    context->setContextProperty(QStringLiteral("resourcePath"), resourcePathUrl());
    context->setContextProperty(QStringLiteral("recorder"), recorder_);
    context->setContextProperty(QStringLiteral("fieldModeEnabled"), fieldModeEnabled_);
    context->setContextProperty(QStringLiteral("dataCollectionWindow"), wrapper_);
    context->setContextProperty(QStringLiteral("vav"), vav_.data());
    setSource(kCollectorQml);
    setFixedSize(size());

    connect(this, &QmlViewTypeWidget::windowClosed, this, &DataCollectionWindow::onWindowClosed);
    connect(&hub, &QHub::attached, this, &DataCollectionWindow::onAttached);
    interpreter_.addRequester(this);
    interpreter_.applyModes(vav_);
}

DataCollectionWindow::DataCollectionWindow(QHub& hub, VavModeInterpreter& interpreter)
    : DataCollectionWindow(hub, interpreter, ActiveOrvs::instance())
{
}

DataCollectionWindow::~DataCollectionWindow()
{
    // Gone without being closed (at exit): the armband is not left in our
    // modes while it stays.
    if (interpreter_.isRegistered(this))
        onWindowClosed();
}

QVav* DataCollectionWindow::vav() const
{
    return vav_;
}

void DataCollectionWindow::onAttached(QVav& vav)
{
    if (mac_ == 0 || vav.macAddress() != mac_ || &vav == vav_.data() || (vav_ && !vav_->isDetached()))
        return;
    vav_ = &vav;
    rootContext()->setContextProperty(QStringLiteral("vav"), &vav);
    if (interpreter_.isRegistered(this))
        interpreter_.applyModes(&vav);
}

void DataCollectionWindow::onWindowClosed()
{
    interpreter_.removeRequester(this);
    interpreter_.applyModes(vav_);
    if (std::function<void()> after = std::exchange(afterClose_, nullptr))
        after();
}

bool DataCollectionWindow::hasUnsavedRecords() const
{
    return recorder_->writer().pendingRecords() > 0;
}

void DataCollectionWindow::closeThen(std::function<void()> afterClose)
{
    afterClose_ = std::move(afterClose);
    QPointer<DataCollectionWindow> self(this);
    close();
    // Turned down, and no save under way that closes it later.
    if (self && isVisible() && !savingToClose_)
        afterClose_ = nullptr;
}

bool DataCollectionWindow::refuseClose()
{
    if (saved_ || !hasUnsavedRecords())
        return false;
    // A second close while the question is open or the file is written.
    if (asking_ || savingToClose_)
        return true;
    // On the heap: a window deleted while the question is open takes the
    // box with it, which must then not be destroyed a second time here.
    QPointer<QMessageBox> box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(windowTitle());
    box->setText(QStringLiteral("The recorded data has not been saved."));
    box->setInformativeText(QStringLiteral("Save it to a file before the window closes?"));
    QPushButton* save = box->addButton(QStringLiteral("&Save"), QMessageBox::AcceptRole);
    QPushButton* discard = box->addButton(QStringLiteral("&Discard"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("&Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(save);
    box->setEscapeButton(cancel);
    QPointer<DataCollectionWindow> self(this);
    asking_ = true;
    box->exec();
    if (!self || !box)
        return true;
    asking_ = false;
    const bool discarded = box->clickedButton() == discard;
    const bool saving = box->clickedButton() == save;
    delete box;
    // A signal that ends the program ends the box without a button: nothing
    // new is saved, and the window stays until the program has ended.
    if (discarded)
        return false;
    if (saving)
        saveThenClose();
    return true;
}

void DataCollectionWindow::saveThenClose()
{
    savingToClose_ = true;
    QPointer<DataCollectionWindow> self(this);
    recorder_->saveDataToFile([self](bool ok, const QString& failure) {
        if (!self)
            return;
        self->savingToClose_ = false;
        if (!ok) {
            // Said as the window says it; the window stays with its records.
            self->afterClose_ = nullptr;
            QMessageBox::warning(self, self->windowTitle(),
                                 QStringLiteral("The data could not be saved: %1").arg(failure));
            return;
        }
        self->saved_ = true;
        self->close();
    });
}

void DataCollectionWindow::setShouldStreamData(bool stream)
{
    shouldStreamData_ = stream;
    interpreter_.applyModes(vav_);
}

void DataCollectionWindow::restartSession()
{
    // The QML asks for this from one of its own handlers: its scene must not
    // be torn down under it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            setSource(kCollectorQml);
            // The new scene's switch starts off; the streams follow it.
            if (shouldStreamData_)
                setShouldStreamData(false);
        },
        Qt::QueuedConnection);
}

int DataCollectionWindow::priority(QVav* vav) const
{
    return vav == vav_.data() ? kPriority : 0;
}

unsigned DataCollectionWindow::emgMode(QVav*) const
{
    if (!shouldStreamData_)
        return kEmgNone;
    return recorder_->isFieldMode() ? kEmgRaw : kEmgRms;
}

std::uint16_t DataCollectionWindow::emgModeParameter(QVav*) const
{
    return fieldModeEnabled_ ? kFieldModeEmgParameter : 0;
}

unsigned DataCollectionWindow::imuMode(QVav*) const
{
    return shouldStreamData_ ? kImuAll : kImuDisabled;
}

bool DataCollectionWindow::allowSleep(QVav*) const
{
    return true;
}

bool DataCollectionWindow::classifierEnabled(QVav*) const
{
    return false;
}

bool DataCollectionWindow::logEnabled(QVav* vav) const
{
    return emgModeParameter(vav) == kFieldModeEmgParameter;
}
