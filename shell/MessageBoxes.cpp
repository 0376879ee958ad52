/*
 * Builds the application's boxes, nearly all on the stack and run with exec(), and turns the
 * button clicked into a bool or into opening a page. Where there is a choice, it is read by
 * comparing clickedButton() with the pointer kept from adding the button. Pages go through the
 * caller's openUrl if one is given. The dongle dialog loops between box and retry, while the
 * settings warning alone lives on the heap, since it must outlast the call that shows it.
 */
#include "shell/MessageBoxes.h"

#include "bridge/services/DataLocations.h"
#include "shell/WebPages.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace {

void open(const std::function<void(const QUrl&)>& openUrl, const QUrl& url)
{
    if (openUrl)
        openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

QPushButton* addButton(QMessageBox& box, const QString& text, QMessageBox::ButtonRole role, const char* objectName)
{
    QPushButton* button = box.addButton(text, role);
    button->setObjectName(QLatin1String(objectName));
    return button;
}

// Keeps the low 16 bits and pads with zeros: 0x2a gives "002a", 0x12345 gives "2345".
QString hex4(uint id)
{
    return QStringLiteral("%1").arg(id & 0xffffu, 4, 16, QLatin1Char('0'));
}

// The firmware boxes: "Cancel" or `acceptLabel` (the default); true for the
// latter.
bool askForFirmware(const QString& acceptLabel, const char* objectName)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QStringLiteral("Update Vav armband firmware."), QMessageBox::NoButton);
    box.setInformativeText(QStringLiteral("Update your Vav armband to continue using Vez Urezora."));
    addButton(box, QStringLiteral("Cancel"), QMessageBox::RejectRole, "cancelButton");
    QPushButton* accept = addButton(box, acceptLabel, QMessageBox::AcceptRole, objectName);
    box.setDefaultButton(accept);
    // Escape also ends exec(): Cancel is the sole button with the reject role, so it is the one
    // triggered and the result is false.
    box.exec();
    return box.clickedButton() == accept;
}

} // namespace

// Both values are escaped because the text is shown as rich text. They go in through one arg()
// call, which fills both places in a single pass, so a "%2" inside the name would stay as it is.
QString aboutText()
{
    return QStringLiteral("<center>"
                          "<h3>%1</h3>"
                          "<p><font size=\"2\">Version %2</font></p>"
                          "<p><font size=\"1\">This program uses the Qt library under the terms of the GNU Lesser "
                          "General Public License version 2.1 with the Qt LGPL Exception version 1.1; see "
                          "License for the terms and where to obtain the library's source. The icons and logos "
                          "of other companies shown in the quick launch menu are the property of their "
                          "respective owners; showing them implies no endorsement.</font></p>"
                          "</center>")
        .arg(QCoreApplication::applicationName().toHtmlEscaped(),
             QCoreApplication::applicationVersion().toHtmlEscaped());
}

void showAboutBox(const std::function<void(const QUrl&)>& openUrl)
{
    QMessageBox box;
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setTextFormat(Qt::RichText);
    box.setText(aboutText());
    QPushButton* ok = addButton(box, QStringLiteral("OK"), QMessageBox::AcceptRole, "okButton");
    QPushButton* license = addButton(box, QStringLiteral("License"), QMessageBox::ActionRole, "licenseButton");
    box.setDefaultButton(ok);
    // Needed for Escape to work: neither button has the reject role, so the box could not pick one
    // by itself.
    box.setEscapeButton(ok);
    box.exec();
    if (box.clickedButton() == license)
        open(openUrl, QUrl::fromLocalFile(resourcesDirectory() + QStringLiteral("LICENSE.txt")));
}

bool askFirmwareUpdate()
{
    return askForFirmware(QStringLiteral("Update"), "updateButton");
}

void showPairingErrorBox()
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QStringLiteral("An unknown error has occurred. Please try again."), QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("If this issue persists, please contact <a href=\"%1/hc/en-us/\">Vav "
                                          "Support</a>.")
                               .arg(webpages::supportSite()));
    QPushButton* ok = addButton(box, QStringLiteral("Ok"), QMessageBox::AcceptRole, "okButton");
    box.setDefaultButton(ok);
    // With a single button, Escape needs no setEscapeButton() and acts as Ok.
    box.exec();
}

// For the ids 0x1234, 0x2a and 0x1234, 0x2b the query reads fromusb=1234.002a&tousb=1234.002b;
// percent-encoding leaves hex digits and the dot unchanged.
QUrl usbFirmwareUpdateUrl(uint fromVid, uint fromPid, uint toVid, uint toPid)
{
    const QByteArray from = QUrl::toPercentEncoding(hex4(fromVid) + QLatin1Char('.') + hex4(fromPid));
    const QByteArray to = QUrl::toPercentEncoding(hex4(toVid) + QLatin1Char('.') + hex4(toPid));
    return QUrl(webpages::makerSite() +
                QStringLiteral("/firmware/update?fromusb=%1&tousb=%2")
                    .arg(QString::fromLatin1(from), QString::fromLatin1(to)));
}

bool showUsbFirmwareMismatchBox(uint fromVid, uint fromPid, uint toVid, uint toPid,
                                const std::function<void(const QUrl&)>& openUrl)
{
    // The drive can go and come back while the box is open: one box at a time.
    static bool boxOpen = false;
    if (boxOpen)
        return false;
    boxOpen = true;
    // Clears the flag on each way out, an exception included. The flag is still set while open()
    // runs, as the destructor runs when the function is left.
    struct Reset {
        ~Reset() { boxOpen = false; }
    } reset;

    if (!askForFirmware(QStringLiteral("Download"), "downloadButton"))
        return false;
    open(openUrl, usbFirmwareUpdateUrl(fromVid, fromPid, toVid, toPid));
    return true;
}

namespace {

bool askDongleTryAgain()
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QStringLiteral("Bluetooth adapter not found!\nPlease plug in the Bluetooth adapter to continue."),
                    QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    addButton(box, QStringLiteral("Quit"), QMessageBox::RejectRole, "quitButton");
    QPushButton* tryAgain = addButton(box, QStringLiteral("Try Again"), QMessageBox::AcceptRole, "tryAgainButton");
    box.setDefaultButton(tryAgain);
    box.exec();
    // Closing the box by its window frame or Escape counts as Quit: the
    // program cannot go on without a dongle, and a box that always comes
    // back would leave no way out.
    return box.clickedButton() == tryAgain;
}

} // namespace

// The box comes before the first retry, so this is for a caller that has already looked for a
// dongle. A retry that fails leads back to the box, and an empty `retry` counts as failed.
bool runDongleMissingDialog(const std::function<bool()>& retry, const std::function<bool()>& askTryAgain)
{
    for (;;) {
        if (!(askTryAgain ? askTryAgain() : askDongleTryAgain()))
            return false;
        if (retry && retry())
            return true;
    }
}

void showSettingsProblemBox(const QString& text)
{
    // Made with new because show() returns at once; the delete-on-close attribute below frees it.
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("settingsProblemBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void showStartupErrorBox(const QString& reason)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QStringLiteral("An error occurred while starting up: ") + reason, QMessageBox::Abort);
    // The reason may hold "<" or "&", which must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
