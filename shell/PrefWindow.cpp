/*
 * Gives the preferences QML its context: the shared Preferences, the wrapper and the usage
 * reporter. The constructor loads no document; showWindow() passes on its URL, by which time the
 * context names are set.
 */
#include "shell/PrefWindow.h"

#include "usage/VezUrezoraUsageReporter.h"
#include "shell/PrefWindowWrapper.h"
#include "shell/ShellWindowsResources.h"
#include "services/Preferences.h"

#include <QQmlContext>

PrefWindow::PrefWindow(VezUrezoraUsageReporter* usageReporter)
    : wrapper_(new PrefWindowWrapper(this))
{
    initShellWindowsResources();
    setWindowTitle(QStringLiteral("Preferences"));
    setWindowFlags(kDialogWindowFlags);
    QQmlContext* context = rootContext();
    context->setContextProperty(QStringLiteral("resourcePath"), resourcePathUrl());
    context->setContextProperty(QStringLiteral("preferences"), &Preferences::instance());
    context->setContextProperty(QStringLiteral("prefWindow"), wrapper_);
    context->setContextProperty(QStringLiteral("usageReporter"), usageReporter);
    // Signal to signal: the wrapper emits its own visibleChanged whenever the window does.
    connect(this, &QmlViewTypeWidget::visibleChanged, wrapper_, &QmlViewTypeWrapper::visibleChanged);
}

void PrefWindow::showWindow()
{
    showQmlWindow(*this, QUrl(QStringLiteral("qrc:/prefwindow.qml")));
}
