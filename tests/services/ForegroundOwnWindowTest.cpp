/*
 * Shows a real window of this process and checks that the foreground adapter's signal leads the
 * detector to name ThisProgram, announced by a single change.
 */
#include "bridge/platform/QForegroundWindowInfo.h"
#include "services/QmlViewTypeWidget.h"
#include "services/SystemAppContextDetector.h"
#include "tests/shell/support/WindowTest.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

using namespace shelltest;

namespace {

TEST(ForegroundOwnWindowTest, OurWindowInFrontSeenByTheRealForegroundAdapterIsThisProgram)
{
    windowTestApp();
    SystemAppContextDetector detector;
    QForegroundWindowInfo foreground(nullptr, 20);
    QObject::connect(&foreground, &QForegroundWindowInfo::changed, &detector,
                     &SystemAppContextDetector::foregroundWindowChanged);
    // The spy listens before the window is shown, so the first change is counted too.
    QSignalSpy changes(&detector, &SystemAppContextDetector::activeAppChanged);

    QmlViewTypeWidget window;
    window.setWindowTitle(QStringLiteral("Our own window"));
    showQmlWindow(window, QUrl(QStringLiteral("qrc:/FrameworkProbe.qml")));

    EXPECT_TRUE(eventually([&] { return detector.activeApp() == ActiveApp::ThisProgram; }))
        << "the adapter did not report " << QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    // Fatal on a wrong count: with no change recorded, at(0) below would read past the end of the
    // list.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<ActiveApp>(), ActiveApp::ThisProgram);
}

} // namespace
