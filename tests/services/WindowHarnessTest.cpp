/*
 * Checks the window test support itself: a helper builds a QML object whose binding names an
 * unknown id, and the cases show that its warning fails the running test, is kept for
 * takeQmlWarnings() while ExpectedQmlWarnings lives, and that the application uses a private X
 * display.
 */
#include "tests/shell/support/WindowTest.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

using namespace shelltest;

namespace {

void createSceneWithABrokenBinding()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The document compiles; missingItem is only looked up when create() evaluates the binding, so
    // the failure is a warning.
    component.setData("import QtQml 2.15\nQtObject { property int width: missingItem.width }\n",
                      QUrl(QStringLiteral("qrc:/broken-binding.qml")));
    std::unique_ptr<QObject> object(component.create());
}

TEST(WindowHarnessTest, AQmlWarningFailsTheRunningTest)
{
    windowTestApp();
    EXPECT_NONFATAL_FAILURE(createSceneWithABrokenBinding(), "missingItem");
}

TEST(WindowHarnessTest, ExpectedWarningsAreKeptInstead)
{
    ExpectedQmlWarnings expected;
    createSceneWithABrokenBinding();
    const QStringList warnings = takeQmlWarnings();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("broken-binding.qml")));
}

TEST(WindowHarnessTest, RunsOnItsOwnDisplayWithAWindowManager)
{
    windowTestApp();
    EXPECT_EQ(qgetenv("DISPLAY"), privateDisplayName().toLocal8Bit());
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

} // namespace
