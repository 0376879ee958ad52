#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class IConnectorAgent;

// Makes connector agents from script files and owns what the scripts need
// (overlay, pointer controllers and the other services of the script API).
class IConnectorLoader {
public:
    virtual ~IConnectorLoader() = default;
    // Makes an agent of a connector file's bytes, read from `path`. Never
    // fails: a script that does not load gives an agent that reports
    // functioning() false. The agent's filePath is `path`.
    virtual std::unique_ptr<IConnectorAgent> loadConnector(const QByteArray& bytes, const QString& path) = 0;
    // An agent for the file at `path` that was not loaded, so that its row
    // can stay in the list and say why (`problem`): it never functions.
    virtual std::unique_ptr<IConnectorAgent> unloadedConnector(const QString& path, const QString& problem) = 0;
    // Forgets the connector's stored switches. Never called with an empty id.
    virtual void removeConnectorSettings(const QString& scriptId) = 0;
};
