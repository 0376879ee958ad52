#pragma once

#include "scripting/MapperActions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One pose edge and what it does. Owns its actions: a copy clones them.
struct GestureBinding {
    GestureBinding(std::uint32_t pose, std::string edge, std::vector<std::unique_ptr<scripting::IAction>> actions);
    GestureBinding(const GestureBinding& other);
    GestureBinding& operator=(const GestureBinding& other);
    GestureBinding(GestureBinding&&) = default;
    GestureBinding& operator=(GestureBinding&&) = default;

    std::uint32_t pose;
    // The mapper writes "on" or "off"; the model takes any text.
    std::string edge;
    std::vector<std::unique_ptr<scripting::IAction>> actions;
};

// Lua patterns for the foreground application's executable name and window
// title; an empty pattern matches anything.
struct ApplicationFilter {
    std::string application;
    std::string window;
};

// What the keyboard mapper edits: a connector's header, its bindings and
// where it applies. Every editing call except the filter calls runs the
// change callback afterwards. Main thread only.
class ScriptModel {
public:
    using ChangedCallback = std::function<void()>;

    ScriptModel(std::string title, std::string scriptId, std::string minimumVersion);
    ScriptModel(const ScriptModel&) = default;
    ScriptModel& operator=(const ScriptModel&) = default;

    const std::string& title() const { return title_; }
    const std::string& scriptId() const { return scriptId_; }
    const std::string& minimumVersion() const { return minimumVersion_; }
    const std::vector<GestureBinding>& bindings() const { return bindings_; }
    const std::vector<ApplicationFilter>& filters() const { return filters_; }

    void setTitle(const std::string& title);
    void setScriptId(const std::string& scriptId);
    void setMinimumVersion(const std::string& version);

    // Appends a binding holding clones of the given actions.
    void addBinding(std::uint32_t pose, const std::string& edge, const scripting::IAction& action);
    void addBinding(std::uint32_t pose, const std::string& edge,
                    const std::vector<std::unique_ptr<scripting::IAction>>& actions);
    // Removes every binding of the pose; runs the callback even when none was
    // there.
    void clearBindings(std::uint32_t pose);

    // These two never run the callback: their callers do, once they are done.
    void addApplicationFilter(const ApplicationFilter& filter);
    void clearApplicationFilters();

    void setChangedCallback(ChangedCallback callback);
    // Runs the callback when one is set.
    void notifyChanged() const;

private:
    std::string title_;
    std::string scriptId_;
    std::string minimumVersion_;
    std::vector<GestureBinding> bindings_;
    std::vector<ApplicationFilter> filters_;
    ChangedCallback changed_;
};

// The settings group and key of the mapper's stored model (its JSON text).
inline constexpr char kKeyboardMapperSettingsGroup[] = "KeyboardMapperState";
inline constexpr char kKeyboardMapperModelKey[] = "KeyboardMapperScriptModel";
// Where a stored text that does not read cleanly is kept before the first
// save replaces it.
inline constexpr char kKeyboardMapperModelBackupKey[] = "KeyboardMapperScriptModelUnreadable";
// The mapper's own agent identifier, and the prefix of exported ones.
inline constexpr char kKeyboardMapperScriptId[] = "com.virovov.keyboardmapper";

// The mapper's model as stored in the settings, read as far as it reads;
// one timed unlock on doubleTap "on" when nothing is stored. Sets no change
// callback, so loading never saves. When the stored text does not read
// cleanly and `unreadableText` is given, it receives that text.
ScriptModel loadInitialScriptModel(std::string* unreadableText = nullptr);
