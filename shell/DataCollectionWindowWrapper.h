#pragma once

#include "services/QmlViewTypeWrapper.h"

#include <QString>

class DataCollectionWindow;

// What the data-collection window's QML calls: the remembered field-mode
// texts (group "DataCollectionWindow" of the settings store, empty when never
// saved), the streaming switch and the restart. Forwards the window's
// visibleChanged(bool) and windowClosed().
class DataCollectionWindowWrapper : public QmlViewTypeWrapper {
    Q_OBJECT

public:
    explicit DataCollectionWindowWrapper(DataCollectionWindow* window);

    Q_INVOKABLE void saveFieldModeRecorderName(QString name);
    Q_INVOKABLE QString getCachedFieldModeRecorderName();
    Q_INVOKABLE void saveFieldModeLocation(QString location);
    Q_INVOKABLE QString getCachedFieldModeLocation();
    Q_INVOKABLE void saveFieldModeProtocolVersion(QString version);
    Q_INVOKABLE QString getCachedFieldModeProtocolVersion();

    Q_INVOKABLE void setShouldStreamData(bool stream);
    Q_INVOKABLE void restartSession();

private:
    DataCollectionWindow* window_;
};
