#pragma once

#include "apps/AppWindowRecord.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class AppListModel;
class KeyboardMapperApp;
class ScriptModel;

namespace scripting {
class IAction;
}

// What the mapper window's QML works with: it edits the app's bindings,
// describes them in words, lists running applications and exports. Lives
// with the window. Main thread only.
class KeyboardMapperViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppListModel* appListModel READ appListModel NOTIFY appListModelChanged)
    Q_PROPERTY(bool doBindingsExist READ doBindingsExist NOTIFY doBindingsExistChanged)
    Q_PROPERTY(bool userEnabled READ userEnabled NOTIFY userEnabledChanged)

public:
    explicit KeyboardMapperViewModel(KeyboardMapperApp& app);
    ~KeyboardMapperViewModel() override;

    AppListModel* appListModel() const { return appListModel_; }
    bool doBindingsExist() const;
    bool userEnabled() const;

    Q_INVOKABLE QString keySequenceString(int key, Qt::KeyboardModifiers modifiers) const;
    Q_INVOKABLE QString mouseString(int mouseButton) const;
    Q_INVOKABLE bool isValidKey(int key) const;
    Q_INVOKABLE void updateAppListModel();
    Q_INVOKABLE void saveMapping(QString appId, QString windowName, QString connectorName);
    Q_INVOKABLE void toggleActivate();
    Q_INVOKABLE void bindPose(int pose, QString edge, QString actionName);
    Q_INVOKABLE void bindPoseToKeyPress(int pose, QString edge, int key, Qt::KeyboardModifiers modifiers,
                                        QString keyEdge);
    Q_INVOKABLE void bindPoseToMouseClick(int pose, QString edge, int button, QString buttonEdge);
    Q_INVOKABLE void clearBindings(int pose);
    Q_INVOKABLE QString actionForPose(int pose) const;
    Q_INVOKABLE QString keyboardStringForPose(int pose) const;
    Q_INVOKABLE QString mouseStringForPose(int pose) const;

    // Where updateAppListModel gets its windows; enumerateAppWindows unless
    // replaced.
    void setWindowLister(std::function<std::vector<AppWindowRecord>()> lister);

Q_SIGNALS:
    void appListModelChanged();
    void doBindingsExistChanged();
    void userEnabledChanged();
    void exportedControlSchemeInstalled();

private:
    void bind(int pose, const QString& edge, const scripting::IAction& action);

    KeyboardMapperApp& app_;
    AppListModel* appListModel_ = nullptr;
    std::function<std::vector<AppWindowRecord>()> windowLister_;
};

// The action a pose shows in the mapper window: the first action of its last
// binding whose edge is not "off" (none when there is none), and the prefix
// "Hold " when the pose also has an "off" binding.
std::pair<const scripting::IAction*, QString> heldActionForPose(const ScriptModel& model, std::uint32_t pose);

// Lua pattern characters escaped with "%", so the text matches only itself.
std::string escapeLuaPattern(const std::string& text);
