#include "scripting/ControlSchemeSettings.h"

#include "bridge/services/SettingsGroup.h"

#include <QSettings>

namespace {

const QString kStateGroup = QStringLiteral("ScriptState");
const QString kUserEnabledKey = QStringLiteral("ScriptIsUserEnabled");
const QString kDeveloperKey = QStringLiteral("ScriptIsDeveloperScript");

template <typename Function>
void inScriptGroup(const QString& scriptId, Function&& function)
{
    QSettings settings;
    withSettingsGroup(settings, kStateGroup,
                      [&] { withSettingsGroup(settings, scriptId, [&] { function(settings); }); });
}

} // namespace

bool readScriptUserEnabled(const QString& scriptId, bool defaultEnabled)
{
    bool enabled = defaultEnabled;
    if (!scriptId.isEmpty())
        inScriptGroup(scriptId,
                      [&](QSettings& settings) { enabled = settings.value(kUserEnabledKey, defaultEnabled).toBool(); });
    return enabled;
}

bool readScriptDeveloper(const QString& scriptId)
{
    bool developer = false;
    if (!scriptId.isEmpty())
        inScriptGroup(scriptId, [&](QSettings& settings) { developer = settings.value(kDeveloperKey, false).toBool(); });
    return developer;
}

void writeScriptUserEnabled(const QString& scriptId, bool enabled)
{
    if (!scriptId.isEmpty())
        inScriptGroup(scriptId, [&](QSettings& settings) { settings.setValue(kUserEnabledKey, enabled); });
}

void writeScriptDeveloper(const QString& scriptId, bool developer)
{
    if (!scriptId.isEmpty())
        inScriptGroup(scriptId, [&](QSettings& settings) { settings.setValue(kDeveloperKey, developer); });
}

void removeControlSchemeSettings(const QString& scriptId)
{
    if (!scriptId.isEmpty())
        inScriptGroup(scriptId, [](QSettings& settings) { settings.remove(QString()); });
}
