#include "scripting/ControlSchemeSettings.h"

#include "bridge/services/SettingsGroup.h"

#include <QSettings>

namespace {

const QString kStateGroup = QStringLiteral("ScriptState");
const QString kUserEnabledKey = QStringLiteral("ScriptIsUserEnabled");
const QString kDeveloperKey = QStringLiteral("ScriptIsDeveloperScript");

// The group's name: the id with "%", "/" and backslash percent-encoded. The
// settings store takes "/" and backslash as group separators, so an id such as
// "/" or "a/b" would otherwise name a group around or inside another
// connector's. Ids without those characters keep their names, and with them
// the switches stored so far.
QString groupName(const QString& scriptId)
{
    QString name;
    name.reserve(scriptId.size());
    for (const QChar c : scriptId) {
        if (c == QLatin1Char('%'))
            name += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            name += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            name += QLatin1String("%5C");
        else
            name += c;
    }
    return name;
}

template <typename Function>
void inScriptGroup(const QString& scriptId, Function&& function)
{
    QSettings settings;
    withSettingsGroup(settings, kStateGroup,
                      [&] { withSettingsGroup(settings, groupName(scriptId), [&] { function(settings); }); });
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
