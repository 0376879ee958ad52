/*
 * Opens the connector prompts' message boxes and file dialog for real and checks both what they
 * show and what they return. Each prompt answers its caller directly, so the call blocks until
 * somebody responds, and the responding side has to be set up first: a BoxAnswerer for the boxes,
 * a repeating timer for the file dialog. Afterwards the recorded boxes, or the values copied from
 * the dialog, are compared with what was asked for.
 */
#include "shell/MessageBoxConnectorPrompts.h"
#include "tests/shell/TrayTestSupport.h"
#include "tests/shell/support/WindowTest.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace shelltest;
using namespace traytest;

namespace {

class MessageBoxConnectorPromptsTest : public ::testing::Test {
protected:
    void SetUp() override { windowTestApp(); }
    MessageBoxConnectorPrompts prompts;
};

TEST_F(MessageBoxConnectorPromptsTest, QuestionsOfferCancelAndTheirAcceptButton)
{
    const QString install = QStringLiteral("Would you like to install the connector \"probe.vav\"?");
    // A connector's name is text from a stranger: markup in it stays text.
    const QString replace =
        QStringLiteral("<b>Probe</b> is already loaded. Would you like to replace it with <img src=x>?");
    // Each question is answered both ways. In the first row the box is asked for an "Install"
    // button and that button is clicked, giving true; the second row shows the same box but clicks
    // "Cancel", giving false.
    const struct {
        QString text;
        const char* accept;
        const char* answer;
        bool result;
    } rows[] = {
        {install, "Install", "Install", true},
        {install, "Install", "Cancel", false},
        {replace, "Replace", "Replace", true},
        {replace, "Replace", "Cancel", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        BoxAnswerer answerer({QLatin1String(row.answer)}, QStringLiteral("connector-install-question"));
        EXPECT_EQ(prompts.askQuestion(row.text, QLatin1String(row.accept)), row.result);
        // An ASSERT, because front() on an empty list is undefined.
        ASSERT_EQ(answerer.seen.size(), 1u);
        const SeenBox& box = answerer.seen.front();
        EXPECT_EQ(box.icon, QMessageBox::Question);
        EXPECT_EQ(box.text, row.text);
        // Comparing the text alone would not notice rendered markup, since the box hands back the
        // same string in either format. QMessageBox defaults to guessing the format, so plain text
        // has to be set explicitly.
        EXPECT_EQ(box.textFormat, Qt::PlainText);
        EXPECT_EQ(box.buttons, (QStringList{"Cancel/reject", QLatin1String(row.accept) + "/accept"}));
        EXPECT_EQ(box.defaultButton, QLatin1String(row.accept));
        EXPECT_EQ(box.escapeButton, QStringLiteral("Cancel"));
    }
}

TEST_F(MessageBoxConnectorPromptsTest, ErrorsAreCriticalBoxesWithTheirTitle)
{
    BoxAnswerer answerer({QStringLiteral("OK")});
    prompts.showCriticalError(QStringLiteral("Error loading connector"),
                              QStringLiteral("The file /tmp/<x>.vav could not be read."));
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen.front().icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.seen.front().title, QStringLiteral("Error loading connector"));
    EXPECT_EQ(answerer.seen.front().text, QStringLiteral("The file /tmp/<x>.vav could not be read."));
    EXPECT_EQ(answerer.seen.front().textFormat, Qt::PlainText);
}

TEST_F(MessageBoxConnectorPromptsTest, TheFileDialogReturnsTheChosenFileOrNothing)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("probe.vav"));
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(file).open(QIODevice::WriteOnly);

    for (const bool choose : {true, false}) {
        SCOPED_TRACE(choose ? "chosen" : "cancelled");
        QString caption;
        QStringList filters;
        QTimer picker;
        // The dialog does not exist yet when the timer starts, so it ticks until it finds a
        // visible one.
        picker.setInterval(20);
        QObject::connect(&picker, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The name is typed into the name field: a selection made in the
            // view while the dialog still reads its folder is dropped.
            auto* name = dialog == nullptr ? nullptr : dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name == nullptr || !dialog->isVisible())
                return;
            // Stopped before answering, so that no later tick handles the same dialog twice.
            picker.stop();
            caption = dialog->windowTitle();
            filters = dialog->nameFilters();
            if (choose) {
                name->setText(file);
                // QFileDialog makes accept() protected while QDialog has it public. The call is
                // virtual, so the file dialog's own version still runs.
                static_cast<QDialog*>(dialog)->accept(); // as the Open button does
            } else {
                dialog->reject();
            }
        });
        picker.start();
        const QString chosen =
            prompts.chooseFile(QStringLiteral("Add Connector"), folder.path(), QStringLiteral("Connectors (*.lua *.vav)"));
        EXPECT_EQ(chosen, choose ? file : QString());
        EXPECT_EQ(caption, QStringLiteral("Add Connector"));
        EXPECT_EQ(filters, QStringList{QStringLiteral("Connectors (*.lua *.vav)")});
    }
}

} // namespace
