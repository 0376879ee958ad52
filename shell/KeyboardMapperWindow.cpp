/*
 * Builds the mapper's QML window in one go: the resources are registered, the view model is made
 * and handed to the root context, and only then is the document loaded, so its first bindings find
 * both context names.
 */
#include "shell/KeyboardMapperWindow.h"

#include "apps/AppListModel.h"
#include "apps/mapper/KeyboardMapperViewModel.h"

#include "shell/ShellWindowsResources.h"

#include <QQmlContext>

KeyboardMapperWindow::KeyboardMapperWindow(KeyboardMapperApp& app)
    : viewModel_(new KeyboardMapperViewModel(app))
{
    initShellWindowsResources();
    viewModel_->setParent(this);
    // The QML reads the view model's list of applications through this type.
    qRegisterMetaType<AppListModel*>();
    setWindowTitle(QStringLiteral("Vav Keyboard Mapper"));
    setWindowFlags(kDialogWindowFlags);
    QQmlContext* context = rootContext();
    context->setContextProperty(QStringLiteral("resourcePath"), resourcePathUrl());
    context->setContextProperty(QStringLiteral("viewModel"), viewModel_);
    setSource(QUrl(QStringLiteral("qrc:/KeyboardMapperWindow.qml")));
    // Comes last, because it pins whatever size the widget has once the source is set.
    setFixedSize(size());
}

std::function<QmlViewTypeWidget*(KeyboardMapperApp&)> KeyboardMapperWindow::factory()
{
    return [](KeyboardMapperApp& app) -> QmlViewTypeWidget* { return new KeyboardMapperWindow(app); };
}
