/*
 * Turns QML engine warnings into test failures by swapping Qt's message handler for the lifetime
 * of an object. The constructor stores the handler it replaces, handle() checks each message and
 * passes it on to that one, and the destructor puts it back.
 */
#pragma once

#include <gtest/gtest.h>

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

namespace appstest {

// While one lives, a warning the QML engine prints (from a QML or JavaScript
// source, or naming a .qml file) fails the running test.
class QmlWarningsFail {
public:
    QmlWarningsFail() { previous() = qInstallMessageHandler(&QmlWarningsFail::handle); }
    ~QmlWarningsFail() { qInstallMessageHandler(previous()); }
    QmlWarningsFail(const QmlWarningsFail&) = delete;
    QmlWarningsFail& operator=(const QmlWarningsFail&) = delete;

private:
    // A local static, since handle() is a plain function pointer to Qt and has no object to read.
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg) {
            // Null context pointers become empty strings, which match no test below; the message
            // text can still match.
            const QString category = QString::fromLatin1(context.category ? context.category : "");
            const QString file = QString::fromLatin1(context.file ? context.file : "");
            if (category == QLatin1String("qml") || category == QLatin1String("js") ||
                category.startsWith(QLatin1String("qt.qml")) || file.endsWith(QLatin1String(".qml")) ||
                file.startsWith(QLatin1String("qrc:")) || message.contains(QLatin1String(".qml")))
                ADD_FAILURE() << "QML warning: " << message.toStdString();
        }
        if (previous())
            previous()(type, context, message);
    }
};

} // namespace appstest
