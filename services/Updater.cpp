/*
 * Runs one checker along two paths: a quiet one driven by the timer, and one asked for by the user
 * that answers in a message box. Both hand the checker a callback, and a successful result then
 * goes through isNewer, which compares it with the running application's version. Only the quiet
 * path consults notifiedVersions_, so a version already announced still shows in the box. box_ is
 * the one handle on the open box and has to become null when the box goes.
 */
#include "services/Updater.h"

#include "bridge/services/ITrayNotifier.h"
#include "services/ShellLog.h"
#include "services/platform/AppcastUpdateChecker.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVersionNumber>

#include <utility>

namespace {

const int kUpdateNoticeType = 0;

} // namespace

Updater::Updater(ITrayNotifier* notifier, std::unique_ptr<IUpdateChecker> checker,
                 std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
    , notifier_(notifier)
    , checker_(std::move(checker))
{
    if (!checker_)
        checker_ = std::make_unique<AppcastUpdateChecker>(AppcastUpdateChecker::updateFeedUrl());
    // QTimer takes an int of milliseconds: the default of 24 hours is 86,400,000, under the int
    // limit of 2,147,483,647 (about 24.8 days).
    timer_.setInterval(int(interval.count()));
    connect(&timer_, &QTimer::timeout, this, &Updater::checkAutomatically);
    timer_.start();
    // The timer first fires after a whole interval, so the first check is queued separately and
    // waits for the event loop.
    QTimer::singleShot(0, this, &Updater::checkAutomatically);
}

Updater::~Updater()
{
    // The box is created without a parent, so one still open has to be deleted here.
    delete box_;
}

QMessageBox* Updater::openBox() const
{
    return box_;
}

void Updater::checkAutomatically()
{
    // The answer may come after this object is gone; the QPointer is then null and the result is
    // dropped.
    QPointer<Updater> self(this);
    checker_->check([self](const UpdateCheckResult& result) {
        if (self)
            self->onAutomaticResult(result);
    });
}

void Updater::checkForUpdatesWithUi()
{
    QPointer<Updater> self(this);
    checker_->check([self](const UpdateCheckResult& result) {
        if (self)
            self->onManualResult(result);
    });
}

bool Updater::isNewer(const QString& version) const
{
    // Trailing zero segments do not make a version newer: 1.0.1.0 is 1.0.1.
    return QVersionNumber::fromString(version).normalized() >
           QVersionNumber::fromString(QCoreApplication::applicationVersion()).normalized();
}

void Updater::onAutomaticResult(const UpdateCheckResult& result)
{
    if (!result.ok) {
        qCDebug(vezShell) << "Update check failed:" << result.error;
        return;
    }
    if (!isNewer(result.version) || notifiedVersions_.contains(result.version))
        return;
    notifiedVersions_.insert(result.version);
    if (notifier_ != nullptr) {
        notifier_->showNotification(kUpdateNoticeType, QStringLiteral("Vez Urezora update"),
                                    QStringLiteral("Version %1 is available").arg(result.version), QString(),
                                    result.page.toString());
    }
}

void Updater::onManualResult(const UpdateCheckResult& result)
{
    delete box_;
    box_ = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"), QString());
    box_->setObjectName(QStringLiteral("updateCheckBox"));
    // Closing deletes the box through WA_DeleteOnClose, so box_ is cleared here before openBox or
    // the next check can use a dead pointer. The comparison keeps an older box from clearing a
    // newer one.
    connect(box_, &QObject::destroyed, this, [this](QObject* gone) {
        if (gone == box_)
            box_ = nullptr;
    });
    box_->setAttribute(Qt::WA_DeleteOnClose);

    if (!result.ok) {
        qCDebug(vezShell) << "Update check failed:" << result.error;
        box_->setIcon(QMessageBox::Warning);
        box_->setText(QStringLiteral("Unable to check for updates"));
        if (result.noService) {
            box_->setInformativeText(
                QStringLiteral("No update service is set up. To check for updates, start Vez Urezora with "
                               "VAV_CONNECT_SERVICES_URL=http://<host>:<port> naming a server that offers "
                               "them."));
        }
        box_->setStandardButtons(QMessageBox::Ok);
    } else if (!isNewer(result.version)) {
        box_->setText(QStringLiteral("You're up to date"));
        box_->setStandardButtons(QMessageBox::Ok);
    } else {
        box_->setText(QStringLiteral("Version %1 is available").arg(result.version));
        QPushButton* download = box_->addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
        download->setObjectName(QStringLiteral("downloadButton"));
        box_->addButton(QMessageBox::Close);
        // Copied because result is only a reference, while the click comes after this call has
        // returned.
        const QUrl page = result.page;
        connect(download, &QPushButton::clicked, this, [page]() { QDesktopServices::openUrl(page); });
    }
    box_->open();
}
