#pragma once

#include <QSettings>
#include <QString>

#include <utility>

// Runs `function` with `group` open in `settings` and closes the group again,
// also when the function throws. The one way grouped settings are read and
// written, so a group is never left open for the next reader.
template <typename Function>
decltype(auto) withSettingsGroup(QSettings& settings, const QString& group, Function&& function)
{
    struct Closer {
        QSettings& settings;
        ~Closer() { settings.endGroup(); }
    };
    settings.beginGroup(group);
    Closer closer{settings};
    return std::forward<Function>(function)();
}
