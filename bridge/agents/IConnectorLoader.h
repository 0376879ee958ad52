#pragma once

#include <QString>

#include <memory>

class IConnectorAgent;
class QFile;

// Makes connector agents from script files and owns what the scripts need
// (overlay, pointer controllers and the other services of the script API).
class IConnectorLoader {
public:
    virtual ~IConnectorLoader() = default;
    // Reads the opened file as text. Never fails: a script that does not load
    // gives an agent that reports functioning() false. The agent's filePath is
    // the file's path.
    virtual std::unique_ptr<IConnectorAgent> loadConnector(QFile& file) = 0;
    // Forgets the connector's stored switches. Never called with an empty id.
    virtual void removeConnectorSettings(const QString& scriptId) = 0;
};
