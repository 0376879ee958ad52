#pragma once

#include "services/QmlViewTypeWrapper.h"

// What the preferences window's QML calls besides the preferences
// themselves; forwards the window's visibleChanged(bool).
class PrefWindowWrapper : public QmlViewTypeWrapper {
    Q_OBJECT

public:
    explicit PrefWindowWrapper(QObject* window);

    // Every first-time application hint shows again. A store that never
    // showed one stays as it is.
    Q_INVOKABLE void resetHints();
};
