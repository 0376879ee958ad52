/*
 * Loads the sync warning's QML and links its two button signals to slots that close the window
 * first and then open their page. The widget takes its size from the QML root object.
 */
#include "shell/NewSyncWarningWindow.h"

#include "shell/LinkOpener.h"
#include "shell/ShellWindowsResources.h"
#include "services/ShellLog.h"

#include <QQmlContext>
#include <QQuickItem>

NewSyncWarningWindow::NewSyncWarningWindow(std::function<void()> openGuide)
    : openGuide_(std::move(openGuide))
{
    initShellWindowsResources();
    setWindowFlags(kDialogWindowFlags);
    setResizeMode(QQuickWidget::SizeViewToRootObject);
    rootContext()->setContextProperty(QStringLiteral("resourcePath"), resourcePathUrl());
    setSource(QUrl(QStringLiteral("qrc:/NewSyncWarningWindow.qml")));
    QObject* root = rootObject();
    // A document that failed to load has no root object, so there are no signals to connect.
    if (root == nullptr) {
        qCWarning(vezShell) << "the sync warning did not load" << errors();
        return;
    }
    // Declared in QML, these signals have no C++ member to point to, hence the string form of
    // connect().
    connect(root, SIGNAL(guideButtonClicked()), this, SLOT(onGuideButtonClicked()));
    connect(root, SIGNAL(supportButtonClicked()), this, SLOT(onSupportButtonClicked()));
}

QUrl NewSyncWarningWindow::syncHelpUrl()
{
    return QUrl(QStringLiteral("https://www.virovov.invalid/r/Sync/"
                               "?utm_source=help-and-support&utm_medium=sync-gesture&utm_campaign=vezurezora"));
}

void NewSyncWarningWindow::onGuideButtonClicked()
{
    // openGuide_ can still be used after this: the presenter deletes a hidden window with
    // deleteLater(), not at once.
    close();
    if (openGuide_)
        openGuide_();
}

void NewSyncWarningWindow::onSupportButtonClicked()
{
    close();
    openLink(syncHelpUrl());
}
