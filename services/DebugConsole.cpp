#include "services/DebugConsole.h"

#include "services/Preferences.h"
#include "services/ShellResources.h"

#include <QQuickItem>
#include <QVariant>

DebugConsole::DebugConsole()
{
    initShellResources();
    setFocusPolicy(Qt::StrongFocus);
    // Script output must not pull the focus away from the application the
    // connector is driving.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setResizeMode(QQuickWidget::SizeRootObjectToView);
    setMinimumSize(500, 300);
    resize(500, 300);
    setSource(QUrl(QStringLiteral("qrc:/DebugConsole.qml")));
    setWindowTitle(QStringLiteral("Debug Console"));
    connect(&Preferences::instance(), &Preferences::developerModeChanged, this,
            &DebugConsole::onDeveloperModeChanged);
}

void DebugConsole::appendLine(const QByteArray& line)
{
    if (!isVisible() && Preferences::instance().developerMode()) {
        setWindowState(Qt::WindowNoState);
        raise();
        show();
    }
    if (QQuickItem* root = rootObject()) {
        // With the length: the QByteArray overload would stop at a NUL byte,
        // and Lua strings may hold them.
        const QString text = QString::fromUtf8(line.constData(), line.size());
        QMetaObject::invokeMethod(root, "appendToConsole", Q_ARG(QVariant, QVariant(text)));
    }
}

void DebugConsole::onDeveloperModeChanged()
{
    if (!Preferences::instance().developerMode())
        hide();
}
