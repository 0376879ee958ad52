/*
 * Builds and tears down an agent manager wired to test doubles, with the keyboard mapper as its
 * one agent. The constructor empties the settings and gives the manager pointers to the rig's own
 * members, so the manager must go before them. A test then writes connector files and switches the
 * foreground application through the probe, followed by one poll.
 */
#include "tests/shell/ShellWindowsTestSupport.h"

#include "bridge/platform/QForegroundWindowInfo.h"
#include "shell/KeyboardMapperWindow.h"
#include "services/Preferences.h"

#include <QFile>
#include <QSettings>

namespace shelltest {

namespace {

KeyboardMapperApp::Services mapperServices()
{
    KeyboardMapperApp::Services services;
    services.windowFactory = KeyboardMapperWindow::factory();
    return services;
}

} // namespace

ManagerRig::ManagerRig()
    : mapper(KeyboardMapperCollaborators{}, nullptr, mapperServices())
{
    QSettings().clear();
    ControlAgentManager::Services services;
    services.loader = &loader;
    services.prompts = &prompts;
    services.tray = &tray;
    services.preferences = &Preferences::instance();
    services.foregroundProbe = &probe;
    // The test polls by hand.
    services.foregroundPollMs = 3600 * 1000;
    services.distributor = &distributor;
    services.showControlSchemesWindow = [this] {
        // Made on first use, because the manager it is built on does not exist yet when this
        // lambda is stored; later calls show the same window again.
        if (!window)
            window = std::make_unique<ControlSchemesWindow>(*manager);
        window->showWindow();
    };
    manager = std::make_unique<ControlAgentManager>(services, std::vector<IVavControlAgent*>{&mapper});
}

ManagerRig::~ManagerRig()
{
    // The window was built on the manager, so it goes first.
    window.reset();
    manager.reset();
    QSettings().clear();
}

QString ManagerRig::writeConnector(const QString& fileName, const QString& id, const QString& title,
                                   const QString& app, const QString& appTitle)
{
    const QString path = files.filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The values land inside Lua quotes as they are, so they must hold no apostrophe or backslash.
    QString text = QStringLiteral("scriptId = '%1'\nscriptTitle = '%2'\nscriptDetailsUrl = 'https://example.org/%1'\n"
                                  "function onForegroundWindowChange(app, title) return app == '%3' end\n")
                       .arg(id, title, app);
    if (!appTitle.isEmpty())
        text += QStringLiteral("function activeAppName() return '%1' end\n").arg(appTitle);
    file.write(text.toUtf8());
    return path;
}

void ManagerRig::bringToFront(const char* app)
{
    probe.app = app;
    probe.title = "window";
    manager->windowInfo().poll();
}

} // namespace shelltest
