/*
 * Hands a link to the desktop's browser and falls back to one shared, non-blocking message box
 * with the address when that is impossible. A function-local QPointer holds the box for the code
 * that shows it and for the query alike. It turns null by itself when the box is deleted, so a
 * later failure builds a new one.
 */
#include "shell/LinkOpener.h"

#include "hub/training/ServiceEndpoint.h"
#include "services/ShellLog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

namespace {

QPointer<QMessageBox>& linkBox()
{
    static QPointer<QMessageBox> box;
    return box;
}

void showLinkBox(const QString& text)
{
    QPointer<QMessageBox>& box = linkBox();
    if (!box) {
        box = new QMessageBox(QMessageBox::Information, QCoreApplication::applicationName(), QString(),
                              QMessageBox::Ok);
        box->setObjectName(QStringLiteral("linkBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // An address can hold "&" and "<": it is shown as it is, and can be
        // selected and copied.
        box->setTextFormat(Qt::PlainText);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Nothing owns the box: one still open is deleted as the event loop
        // ends, not after the application it belongs to.
        static bool goesAtQuit = false;
        // Connected once, however many boxes are made: the lambda asks linkBox() again at quit, so
        // it finds the box that is open then, and deleting null does nothing.
        if (!goesAtQuit) {
            goesAtQuit = true;
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                             QCoreApplication::instance(), [] { delete linkBox().data(); });
        }
    }
    // Runs for a new and for a reused box, so the latest address replaces the earlier one.
    box->setText(text);
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace

void openLink(const QUrl& url)
{
    const QString address = url.toString();
    // Tested first, so that a placeholder host is not handed to the browser.
    if (zizidu::training::ServiceEndpoint::isPlaceholder(url.host().toStdString())) {
        qCInfo(vezShell) << "Not opened, its address is a placeholder:" << address;
        showLinkBox(QStringLiteral("This page cannot be opened:\n\n%1\n\nThe maker's web sites are not set up in "
                                   "this build of Vez Urezora; the address is only a placeholder.")
                        .arg(address));
        return;
    }
    if (!QDesktopServices::openUrl(url)) {
        qCInfo(vezShell) << "No web browser opened" << address;
        showLinkBox(QStringLiteral("No web browser was found to open this page:\n\n%1\n\nOpen the address in a "
                                   "web browser yourself.")
                        .arg(address));
    }
}

QMessageBox* openLinkBox()
{
    return linkBox().data();
}
