#pragma once

#include "bridge/agents/IConnectorAgent.h"

#include <QString>

// The agent of one connector file. Used alone it stands for a file that did
// not load: it is named after the file, never functions, never applies and
// is never active, so the connector list can still show it.
// QFunctionalControlScheme is the working kind. Main thread only.
class QControlScheme : public IConnectorAgent {
    Q_OBJECT

public:
    explicit QControlScheme(QObject* parent = nullptr);

    QString name() const override;
    QString identifier() const override;
    QString filePath() const override;
    QString detailsUrl() const override;
    QString supportedApplicationName() const override;
    bool functioning() const override;
    bool developerAgent() const override;
    bool scriptAgent() const override;
    void setUserEnabled(bool enabled) override;
    bool userEnabled() const override;
    void setActive(bool active) override;
    bool isActive() const override;
    bool wantsMousePointer() const override;
    QString iconSource() const override;
    QString inactiveIconSource() const override;
    bool hasOpenAction() const override;
    void doOpenAction() override;
    bool appliesTo(const QString& appName, const QString& windowTitle) const override;

    void setFilePath(const QString& path) override;
    void setDeveloperAgent(bool developer) override;

private:
    QString filePath_;
};
