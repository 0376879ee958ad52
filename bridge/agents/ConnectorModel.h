#pragma once

#include "bridge/agents/AbstractControlAgentModel.h"

#include <QStringList>

#include <memory>
#include <vector>

class IConnectorAgent;

// The installed connectors in the user's order. Owns them. Only script
// connectors can be moved. Operations with an index outside 0..count-1 give
// an empty string or false and change nothing.
//
// GUI thread only.
class ConnectorModel : public AbstractControlAgentModel {
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole + 1, // 257
        DetailsUrlRole,
        FileDirectoryRole,
        UserEnabledRole,
        FunctioningRole,
        DeveloperAgentRole,
        ScriptAgentRole,
        ReorderableRole,
        // What the row says under the name: the file's folder for a working
        // connector, else why it is not working, on one line.
        StatusTextRole,
    };

    explicit ConnectorModel(QObject* parent = nullptr);
    ~ConnectorModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    IVavControlAgent* findAgent(const Predicate& predicate) const override;

    int count() const { return static_cast<int>(agents_.size()); }
    IConnectorAgent* agentAt(int index) const;

    // Inserts at `index` (0..count; anything else appends), then asks the
    // delegate to choose again.
    void addAgent(std::unique_ptr<IConnectorAgent> agent, int index);
    // The delegate hears of the old agent's removal, the new one takes its
    // row, the old one is destroyed, then the delegate chooses again.
    void replaceAt(std::unique_ptr<IConnectorAgent> agent, int index);
    // The delegate hears of the removal, the row goes, the agent is destroyed.
    void removeAt(int index);

    QString nameAt(int index) const;
    QString identifierAt(int index) const;
    QString filePathAt(int index) const;
    bool functioningAt(int index) const;
    bool developerAgentAt(int index) const;
    bool scriptAgentAt(int index) const;
    QString statusTextAt(int index) const;
    QStringList filePaths() const;
    QStringList fileNames() const;

    Q_INVOKABLE void setUserEnabled(int index, bool value) override;
    // Moves a script connector to row `to` of the list without it; both rows
    // must hold script connectors. Emits orderChanged.
    Q_INVOKABLE void move(int from, int to);
    Q_INVOKABLE bool isReorderableAtIndex(int index) const;

Q_SIGNALS:
    void orderChanged();

private:
    bool valid(int index) const { return index >= 0 && index < count(); }
    void insertRow(std::unique_ptr<IConnectorAgent> agent, int index);

    std::vector<std::unique_ptr<IConnectorAgent>> agents_;
};
