#pragma once

#include <QObject>

// The registration states QML sees as "RegistrationState" (module
// "com.virovov.qml" 1.0).
class QmlVavIdConstants : public QObject {
    Q_OBJECT

public:
    enum RegistrationState {
        Unknown = 0,       // nothing known yet
        Checking = 1,      // the is-registered query is under way
        Registering = 2,   // the registration is under way
        RequestFailed = 3, // the last request failed
        NotRegistered = 4,
        Registered = 5,
    };
    Q_ENUM(RegistrationState)

    using QObject::QObject;
};
