/*
 * Opens the program's message boxes and checks their texts, buttons and return values, and which
 * address or file an answer opens. The boxes block their caller, so a BoxAnswerer or a timer is
 * started before each call and responds while the box is open. Web addresses are collected by a
 * UrlRecorder; the about box instead hands its address to a callback passed in by the test. The
 * dongle dialog is driven with a list of answers and a retry callback that counts its calls.
 */
#include "shell/MessageBoxes.h"
#include "tests/shell/TrayTestSupport.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/UrlRecorder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QAbstractButton>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

using namespace shelltest;
using namespace traytest;

namespace {

class MessageBoxesTest : public ::testing::Test {
protected:
    void SetUp() override { windowTestApp(); }
};

// Shared by the firmware update box and the USB mismatch box, which are told apart here by their
// accept button: "Update" in one, "Download" in the other.
const QString kUpdateText = QStringLiteral("Update Vav armband firmware.");
const QString kUpdateInfo = QStringLiteral("Update your Vav armband to continue using Vez Urezora.");

// Each box, answered with each of its buttons: what the user sees and what
// the answer does.
TEST_F(MessageBoxesTest, BoxesShowTheirTextsAndButtonsAndReportTheAnswer)
{
    // One loop handles all the boxes, so the void functions are wrapped in lambdas that return
    // true. For those rows the result column says nothing about the answer.
    const struct {
        const char* name;
        std::function<bool()> show; // returns the function's answer (true for void functions)
        const char* answer;
        bool result;
        QMessageBox::Icon icon;
        QString text;
        QString informative;
        QStringList buttons;
        const char* defaultButton;
    } rows[] = {
        {"firmware-update-box", [] { return askFirmwareUpdate(); }, "Update", true, QMessageBox::Warning, kUpdateText,
         kUpdateInfo, {"Cancel/reject", "Update/accept"}, "Update"},
        {nullptr, [] { return askFirmwareUpdate(); }, "Cancel", false, QMessageBox::Warning, kUpdateText, kUpdateInfo,
         {"Cancel/reject", "Update/accept"}, "Update"},
        {"usb-firmware-box", [] { return showUsbFirmwareMismatchBox(0x1a2b, 3, 0x1915, 0x520f); }, "Cancel", false,
         QMessageBox::Warning, kUpdateText, kUpdateInfo, {"Cancel/reject", "Download/accept"}, "Download"},
        {"startup-error-box", [] { showStartupErrorBox(QStringLiteral("Address already in use")); return true; },
         "Abort", true, QMessageBox::Critical,
         QStringLiteral("An error occurred while starting up: Address already in use"), QString(),
         {"Abort/reject"}, ""},
        {"pairing-error-box", [] { showPairingErrorBox(); return true; }, "Ok", true, QMessageBox::Warning,
         QStringLiteral("An unknown error has occurred. Please try again."), QString(), {"Ok/accept"}, "Ok"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString() + " / " + row.answer);
        // A new recorder for each row keeps addresses from adding up. No row clicks "Download", so
        // the list has to be empty at the end, even for the USB box.
        vavtest::UrlRecorder browser;
        BoxAnswerer answerer({QLatin1String(row.answer)}, row.name ? QLatin1String(row.name) : QString());
        EXPECT_EQ(row.show(), row.result);
        ASSERT_EQ(answerer.seen.size(), 1u);
        const SeenBox& box = answerer.seen.front();
        EXPECT_EQ(box.icon, row.icon);
        EXPECT_EQ(box.title, QStringLiteral("Vez Urezora"));
        EXPECT_EQ(box.text, row.text);
        // A null text means that the row does not check it. The pairing error leaves it null
        // because its linked text has a test of its own.
        if (!row.informative.isNull()) {
            EXPECT_EQ(box.informativeText, row.informative);
        }
        // Each entry is the button's label and its role, so "Abort/reject" is an Abort button with
        // the reject role.
        EXPECT_EQ(box.buttons, row.buttons);
        EXPECT_EQ(box.defaultButton, QLatin1String(row.defaultButton));
        EXPECT_TRUE(browser.urls.isEmpty());
    }
}

TEST_F(MessageBoxesTest, ThePairingErrorLinksToSupportAndReadsAsOneSentence)
{
    BoxAnswerer answerer({QStringLiteral("Ok")});
    showPairingErrorBox();
    ASSERT_EQ(answerer.seen.size(), 1u);
    const QString info = answerer.seen.front().informativeText;
    // The sentence is checked in three pieces, which leaves the front of the host name open. The
    // last piece makes sure that the full stop comes after the link and not inside it.
    EXPECT_TRUE(info.startsWith(QLatin1String("If this issue persists, please contact <a href=\"https://")));
    EXPECT_TRUE(info.contains(QLatin1String(".invalid/hc/en-us/\">Vav Support</a>")));
    EXPECT_TRUE(info.endsWith(QLatin1String("</a>.")));
}

TEST_F(MessageBoxesTest, DownloadOpensTheFirmwarePageForTheDriveFound)
{
    // Ids come out as lower-case hex padded to four digits: 0x0003 becomes 0003 and 0x520F becomes
    // 520f. The first two arguments form fromusb and the last two tousb, each pair joined by a
    // dot. A larger number loses its upper bits, so 0x11a2b below gives 1a2b.
    EXPECT_EQ(usbFirmwareUpdateUrl(0x1A2B, 0x0003, 0x1915, 0x520F).toString(),
              QStringLiteral("https://www.virovov.invalid/firmware/update?fromusb=1a2b.0003&tousb=1915.520f"));
    // Ids are 16 bits: never more than four digits.
    EXPECT_TRUE(usbFirmwareUpdateUrl(0x11a2b, 0, 0, 0).toString().contains(QLatin1String("fromusb=1a2b.0000&")));

    vavtest::UrlRecorder browser;
    BoxAnswerer answerer({QStringLiteral("Download")});
    EXPECT_TRUE(showUsbFirmwareMismatchBox(0x1A2B, 0x0003, 0x1915, 0x520F));
    ASSERT_EQ(browser.urls.size(), 1);
    // Reading the items by key makes this part independent of their order; the full string
    // compared above does fix the order.
    const QUrlQuery query(browser.urls.front());
    EXPECT_EQ(browser.urls.front().path(), QStringLiteral("/firmware/update"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("fromusb")), QStringLiteral("1a2b.0003"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("tousb")), QStringLiteral("1915.520f"));
}

TEST_F(MessageBoxesTest, ADriveSeenAgainWhileItsBoxIsOpenOpensNoSecondBox)
{
    vavtest::UrlRecorder browser;
    QPointer<QMessageBox> outer;
    // Starts as true so that the test fails if the nested call is never made.
    bool nested = true;
    bool secondBoxSeen = false;
    const auto click = [](QMessageBox* box, const QString& text) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text)
                button->click();
        }
    };
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        // Still null on the first tick that finds a visible box, which marks that box as the one
        // opened by the call below.
        if (outer.isNull()) {
            // The drive is reported again while its box is open.
            outer = box;
            // Runs while the first call is still waiting for its box. It has to return false, as
            // if "Download" had not been chosen, and leave the first box usable, so that the click
            // on the next line still gets its normal answer.
            nested = showUsbFirmwareMismatchBox(0x1a2b, 3, 0x1915, 0x520f);
            click(outer, QStringLiteral("Download"));
        } else if (box != outer) {
            secondBoxSeen = true;
            click(box, QStringLiteral("Cancel"));
        }
    });
    watcher.start();
    EXPECT_TRUE(showUsbFirmwareMismatchBox(0x1a2b, 3, 0x1915, 0x520f));
    // Stopped before the last box opens, or a tick could act on that box alongside the answerer.
    watcher.stop();
    EXPECT_FALSE(nested);
    EXPECT_FALSE(secondBoxSeen);
    // One address for two calls: the one opened by the outer box's "Download".
    EXPECT_EQ(browser.urls.size(), 1);

    // Once closed, the next drive gets its box again.
    BoxAnswerer answerer({QStringLiteral("Cancel")});
    // Same ids as before, so this shows that the block on a second box ends with the first box and
    // does not stick to the drive.
    EXPECT_FALSE(showUsbFirmwareMismatchBox(0x1a2b, 3, 0x1915, 0x520f));
    EXPECT_EQ(answerer.seen.size(), 1u);
}

TEST_F(MessageBoxesTest, AboutBoxShowsNameVersionAndNoticeAndLicenseOpensTheLocalFile)
{
    const QString text = aboutText();
    EXPECT_TRUE(text.contains(QLatin1String("<h3>Vez Urezora</h3>")));
    // The version is written out here, so this line has to change together with the program's
    // version.
    EXPECT_TRUE(text.contains(QLatin1String("<font size=\"2\">Version 1.0.1</font>")));
    EXPECT_TRUE(text.contains(QLatin1String("Lesser General Public License version 2.1")));
    EXPECT_TRUE(text.contains(QLatin1String("Qt LGPL Exception version 1.1")));
    EXPECT_TRUE(text.contains(QLatin1String("quick launch menu")));

    for (const char* answer : {"OK", "License"}) {
        SCOPED_TRACE(answer);
        QList<QUrl> opened;
        BoxAnswerer answerer({QLatin1String(answer)}, QStringLiteral("about-box"));
        // The callback fills a local list, which can be read right after the call because the box
        // has been answered by then.
        showAboutBox([&](const QUrl& url) { opened.append(url); });
        ASSERT_EQ(answerer.seen.size(), 1u);
        const SeenBox& box = answerer.seen.front();
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.textFormat, Qt::RichText);
        // "License" has the action role, neither accept nor reject, while OK serves as both the
        // default and the escape button. Enter and Escape therefore both close the box without
        // opening the file.
        EXPECT_EQ(box.buttons, (QStringList{"License/action", "OK/accept"}));
        EXPECT_EQ(box.defaultButton, QStringLiteral("OK"));
        EXPECT_EQ(box.escapeButton, QStringLiteral("OK"));
        // OK opens nothing, so the checks on the first opened address below must be skipped.
        if (QLatin1String(answer) == QLatin1String("OK")) {
            EXPECT_TRUE(opened.isEmpty());
            continue;
        }
        ASSERT_EQ(opened.size(), 1);
        EXPECT_TRUE(opened.front().isLocalFile());
        // The path starts at the program's own directory, so it does not depend on the current
        // directory.
        EXPECT_EQ(opened.front().toLocalFile(),
                  QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/LICENSE.txt"));
        // The file ships with the program (and beside the tests).
        EXPECT_TRUE(QFile::exists(opened.front().toLocalFile()));
    }
}

TEST_F(MessageBoxesTest, DongleDialogRetriesUntilTheDongleIsThereOrTheUserQuits)
{
    const QString text = QStringLiteral("Bluetooth adapter not found!\nPlease plug in the Bluetooth adapter to continue.");
    // In the last row the one retry fails, the box comes back and "Quit" ends it: two boxes, one
    // retry, result false.
    const struct {
        QStringList answers;
        int dongleFoundOnTry; // 0: never
        bool result;
        int retries;
    } rows[] = {
        {{"Quit"}, 0, false, 0},
        {{"Try Again"}, 1, true, 1},
        {{"Try Again", "Try Again", "Try Again"}, 3, true, 3},
        {{"Try Again", "Quit"}, 0, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answers.join(", ").toStdString());
        BoxAnswerer answerer(row.answers, QStringLiteral("dongle-missing-box"));
        int retries = 0;
        // The count goes up before it is compared, so a target of 0 never matches. With 3, the
        // first two tries return false and bring the box back, and the third returns true, making
        // three boxes and three retries.
        const bool found = runDongleMissingDialog([&] { return ++retries == row.dongleFoundOnTry; });
        EXPECT_EQ(found, row.result);
        EXPECT_EQ(retries, row.retries);
        // One box for each answer: none may follow a successful retry or "Quit".
        ASSERT_EQ(answerer.seen.size(), std::size_t(row.answers.size()));
        for (const SeenBox& box : answerer.seen) {
            EXPECT_EQ(box.icon, QMessageBox::Warning);
            EXPECT_EQ(box.title, QStringLiteral("Vez Urezora"));
            EXPECT_EQ(box.text, text);
            EXPECT_EQ(box.buttons, (QStringList{"Quit/reject", "Try Again/accept"}));
            EXPECT_EQ(box.defaultButton, QStringLiteral("Try Again"));
        }
    }
}

// Escape (or the window's close button) must not leave the user in a box that
// keeps coming back.
TEST_F(MessageBoxesTest, ClosingTheDongleDialogCountsAsQuit)
{
    int retries = 0;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->close();
    });
    closer.start();
    // The retry would succeed at once, so a close mistaken for "Try Again" would return true and
    // raise the count, failing both checks.
    EXPECT_FALSE(runDongleMissingDialog([&] { return ++retries > 0; }));
    EXPECT_EQ(retries, 0);
}

} // namespace
