/*
 * Runs a manual update check against a scripted answer and examines the resulting message box as a
 * real window. The updater takes ownership of the checker, so its answer is filled in beforehand.
 * The test then waits for exposure, inspects and captures the box, and closes it.
 */
#include "services/Updater.h"
#include "services/platform/ScriptedUpdateChecker.h"
#include "tests/shell/support/WindowTest.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace shelltest;

namespace {

TEST(UpdateBoxWindowTest, ManualCheckBoxShowsOnTheDesktopWithItsDownloadButton)
{
    windowTestApp();
    auto checker = std::make_unique<ScriptedUpdateChecker>();
    checker->answer.ok = true;
    checker->answer.version = QStringLiteral("1.4.0");
    checker->answer.page = QUrl(QStringLiteral("https://downloads.example.test/1.4.0"));
    Updater updater(nullptr, std::move(checker));

    updater.checkForUpdatesWithUi();
    // The box may not exist yet, and a visible widget may not be exposed yet; the capture below
    // needs a window that is really on screen.
    ASSERT_TRUE(eventually([&] {
        QMessageBox* box = updater.openBox();
        return box != nullptr && box->isVisible() && box->windowHandle() != nullptr &&
               box->windowHandle()->isExposed();
    }));
    QMessageBox* box = updater.openBox();
    EXPECT_EQ(box->text(), QStringLiteral("Version 1.4.0 is available"));
    auto* download = box->findChild<QAbstractButton*>(QStringLiteral("downloadButton"));
    ASSERT_NE(download, nullptr);
    EXPECT_TRUE(download->isVisible());

    const QImage shot = screenshot(*box, QStringLiteral("update-available-box"),
                                   [](const QImage& image) { return distinctColours(image) >= 6; });
    EXPECT_EQ(shot.size(), box->size());
    EXPECT_GE(distinctColours(shot), 6) << "the box looks blank";

    box->close();
    // The updater may let go of the box only after events run, so this polls instead of testing at
    // once.
    EXPECT_TRUE(eventually([&] { return updater.openBox() == nullptr; }));
}

} // namespace
