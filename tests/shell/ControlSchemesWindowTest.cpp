#include "bridge/agents/ConnectorModel.h"
#include "bridge/agents/IConnectorAgent.h"
#include "shell/ControlSchemesWindow.h"
#include "shell/KeyboardMapperWindow.h"
#include "tests/shell/ShellWindowsTestSupport.h"
#include "tests/shell/support/QuickItems.h"
#include "tests/shell/support/WindowTest.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

#include <functional>

#include <gtest/gtest.h>

using namespace shelltest;

namespace {

class ControlSchemesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windowTestApp();
        rig = std::make_unique<ManagerRig>();
        ASSERT_EQ(rig->manager->installConnector(
                      rig->writeConnector("slides.vav", "org.example.slides", "Slide Stepper", "slideviewer"), -1),
                  ControlAgentManager::LoadResult::Loaded);
        ASSERT_EQ(rig->manager->installConnector(
                      rig->writeConnector("knob.lua", "org.example.knob", "Media Knob", "player"), -1),
                  ControlAgentManager::LoadResult::Loaded);
    }

    ControlSchemesWindow& show()
    {
        rig->manager->showControlSchemesWindow();
        EXPECT_TRUE(rig->window != nullptr) << "the manager's callable made no window";
        EXPECT_TRUE(eventually([&] { return rig->window->isVisible() && rig->window->windowHandle()->isExposed(); }));
        return *rig->window;
    }

    QString textOf(const QString& objectName)
    {
        QQuickItem* item = findItem(*rig->window, objectName);
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    std::unique_ptr<ManagerRig> rig;
};

TEST_F(ControlSchemesWindowTest, TheManagerShowsItWithItsTitleSizesAndBothLists)
{
    ControlSchemesWindow& window = show();
    ASSERT_EQ(window.status(), QQuickWidget::Ready);
    EXPECT_EQ(window.source(), QUrl(QStringLiteral("qrc:/ControlSchemesWindow.qml")));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Application Manager"));
    // The header names the window as its title and the tray's entry do.
    EXPECT_EQ(textOf("managerHeader"), QStringLiteral("Application Manager"));
    // A normal window, not one of the fixed dialogs.
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::CustomizeWindowHint));
    EXPECT_EQ(window.resizeMode(), QQuickWidget::SizeRootObjectToView);
    EXPECT_EQ(window.minimumSize(), QSize(370, 250));
    EXPECT_EQ(window.maximumSize(), QSize(550, 650));
    EXPECT_TRUE(eventually([&] { return window.size() == QSize(505, 505); })) << window.width() << "x" << window.height();

    EXPECT_EQ(textOf("connectorName0"), QStringLiteral("Slide Stepper"));
    EXPECT_EQ(textOf("connectorName1"), QStringLiteral("Media Knob"));
    EXPECT_EQ(findItem(window, "connectorName2"), nullptr);
    EXPECT_NE(findItem(window, "embeddedSwitch0"), nullptr) << "the keyboard mapper's row is missing";
    EXPECT_NE(findItem(window, "embeddedOpen0"), nullptr);

    const QImage shot = screenshot(window, QStringLiteral("application-manager"), [](const QImage& image) {
        return regionHasColour(image, QRect(1, 1, 490, 5), accentColour()) && distinctColours(image) >= 5;
    });
    EXPECT_EQ(shot.size(), QSize(505, 505));
    EXPECT_TRUE(regionHasColour(shot, QRect(1, 1, 490, 5), accentColour())) << "accent header missing";
    // The mapper's icon, grey while the mapper is off, left in its row.
    QQuickItem* row = findItem(window, "embeddedSwitch0")->parentItem();
    const QPoint icon = row->mapToScene(QPointF(8 + 18, row->height() / 2)).toPoint();
    EXPECT_TRUE(colourNear(shot.pixelColor(icon - QPoint(12, 12)), QColor(QStringLiteral("#9aa0a6")), 20))
        << "no inactive keys icon at " << icon.x() << "," << icon.y();
}

TEST_F(ControlSchemesWindowTest, ASecondShowKeepsTheSceneAndBringsTheWindowBack)
{
    ControlSchemesWindow& window = show();
    QQuickItem* root = window.rootObject();
    window.resize(520, 400);
    window.showMinimized();
    ASSERT_TRUE(eventually([&] { return window.isMinimized(); }));

    rig->manager->showControlSchemesWindow();
    EXPECT_EQ(rig->window.get(), &window);
    EXPECT_EQ(window.rootObject(), root) << "the QML was loaded again";
    EXPECT_TRUE(eventually([&] { return !window.isMinimized() && window.windowHandle()->isExposed(); }));
    EXPECT_EQ(window.size(), QSize(520, 400));
}

TEST_F(ControlSchemesWindowTest, EachSwitchReachesItsOwnAgent)
{
    ControlSchemesWindow& window = show();
    ConnectorModel& connectors = rig->manager->connectors();
    ASSERT_TRUE(connectors.agentAt(0)->userEnabled());
    ASSERT_TRUE(connectors.agentAt(1)->userEnabled());

    ASSERT_TRUE(clickItem(window, "connectorSwitch1"));
    EXPECT_TRUE(eventually([&] { return !connectors.agentAt(1)->userEnabled(); }));
    EXPECT_TRUE(connectors.agentAt(0)->userEnabled()) << "the other connector was switched too";
    EXPECT_FALSE(findItem(window, "connectorSwitch1")->property("checked").toBool());

    ASSERT_TRUE(clickItem(window, "connectorSwitch1"));
    EXPECT_TRUE(eventually([&] { return connectors.agentAt(1)->userEnabled(); }));

    ASSERT_FALSE(rig->mapper.userEnabled());
    ASSERT_TRUE(clickItem(window, "embeddedSwitch0"));
    EXPECT_TRUE(eventually([&] { return rig->mapper.userEnabled(); }));
    // Switched from elsewhere, the row follows.
    rig->mapper.setUserEnabled(false);
    EXPECT_TRUE(eventually([&] { return !findItem(window, "embeddedSwitch0")->property("checked").toBool(); }));

    // The mapper's open action brings up its own window.
    ASSERT_TRUE(clickItem(window, "embeddedOpen0"));
    KeyboardMapperWindow* mapperWindow = nullptr;
    EXPECT_TRUE(eventually([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<KeyboardMapperWindow*>(widget); candidate && candidate->isVisible())
                mapperWindow = candidate;
        }
        return mapperWindow != nullptr;
    }));
}

TEST_F(ControlSchemesWindowTest, AddingAndRemovingConnectorsGoesThroughTheManager)
{
    ControlSchemesWindow& window = show();
    rig->prompts.fileToChoose = rig->writeConnector("third.vav", "org.example.third", "Third Way", "third");
    ASSERT_TRUE(clickItem(window, "addConnector"));
    ASSERT_EQ(rig->prompts.dialogs.size(), 1u);
    EXPECT_TRUE(eventually([&] { return textOf("connectorName2") == QStringLiteral("Third Way"); }));

    rig->prompts.answers = {true};
    ASSERT_TRUE(clickItem(window, "connectorRemove0"));
    EXPECT_TRUE(eventually([&] { return rig->manager->connectors().count() == 2; }));
    EXPECT_TRUE(eventually([&] { return textOf("connectorName0") == QStringLiteral("Media Knob"); }));
}

// The visible items of the scene (popups included) whose text is `text`.
int visibleItemsWithText(QQuickWidget& window, const QString& text)
{
    int found = 0;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible())
            return;
        if (item->property("text").toString() == text)
            ++found;
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(window.quickWindow()->contentItem());
    return found;
}

// A connector that does not load says why in its own row (the console shows
// only in developer mode): one line, cut where the row ends, and the whole
// of it while the pointer rests on it.
TEST_F(ControlSchemesWindowTest, ARowThatIsNotWorkingShowsItsErrorAndTheWholeOfItOnHover)
{
    const QString path = rig->files.filePath("speed.vav");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("scriptId = 'org.example.speed'\n"
                   "error('this connector needs a setting named speed between 1 and 10, and found none')\n");
    }
    ASSERT_EQ(rig->manager->installConnector(path, -1), ControlAgentManager::LoadResult::Loaded);
    ControlSchemesWindow& window = show();

    const QString whole = rig->manager->connectors().statusTextAt(2);
    EXPECT_TRUE(whole.startsWith("Not working: ")) << whole.toStdString();
    EXPECT_TRUE(whole.contains("speed.vav:2: this connector needs a setting named speed between 1 and 10, and found none"))
        << whole.toStdString();
    QQuickItem* status = findItem(window, "connectorStatus2");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), whole);
    EXPECT_EQ(status->property("lineCount").toInt(), 1);
    EXPECT_TRUE(status->property("truncated").toBool()) << "the error was meant to be longer than the row";
    EXPECT_EQ(itemText(window, "connectorStatus0"), QFileInfo(rig->manager->connectors().filePathAt(0)).absolutePath())
        << "a working row shows its folder";
    EXPECT_EQ(visibleItemsWithText(window, whole), 1) << "the whole text shows before the pointer comes";

    QCursor::setPos(window.mapToGlobal(centreOf(status)));
    EXPECT_TRUE(eventually([&] { return visibleItemsWithText(window, whole) == 2; }, std::chrono::seconds(5)))
        << "no tooltip with the whole error";
    EXPECT_FALSE(screenshotOfScene(window, QStringLiteral("application-manager-connector-not-working")).isNull());
}

} // namespace
