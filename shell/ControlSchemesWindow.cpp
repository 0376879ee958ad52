/*
 * Shows the manager's agent lists in a QML window. The constructor only fills the QML context, and
 * showWindow() then names the scene, so the context names exist before the scene's bindings are
 * first evaluated.
 */
#include "shell/ControlSchemesWindow.h"

#include "bridge/agents/ConnectorModel.h"
#include "bridge/agents/ControlAgentManager.h"
#include "bridge/agents/EmbeddedAgentModel.h"
#include "shell/ShellWindowsResources.h"
#include "services/Preferences.h"

#include <QQmlContext>

ControlSchemesWindow::ControlSchemesWindow(ControlAgentManager& manager)
{
    initShellWindowsResources();
    setWindowTitle(QStringLiteral("Application Manager"));
    setResizeMode(QQuickWidget::SizeRootObjectToView);
    QQmlContext* context = rootContext();
    context->setContextProperty(QStringLiteral("resourcePath"), resourcePathUrl());
    context->setContextProperty(QStringLiteral("preferences"), &Preferences::instance());
    // The context takes no ownership of these objects; the QML refers to the manager's own lists,
    // not to copies.
    context->setContextProperty(QStringLiteral("embeddedAgentModel"), &manager.embeddedAgents());
    context->setContextProperty(QStringLiteral("controlAgentModel"), &manager.connectors());
    context->setContextProperty(QStringLiteral("controlAgentManager"), &manager);
}

void ControlSchemesWindow::showWindow()
{
    // Static, so the address passed below stays valid after this call returns.
    static const QmlWindowSizeLimits limits{QSize(370, 250), QSize(550, 650), QSize(505, 505)};
    showQmlWindow(*this, QUrl(QStringLiteral("qrc:/ControlSchemesWindow.qml")), &limits);
}
