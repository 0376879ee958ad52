/*
 * Keeps the keyboard mapper's model as a plain value and loads its stored form. Bindings own their
 * actions through unique pointers and clone them on copy, so a copied model shares none with its
 * source. Edits to the header and bindings change the data first and call notifyChanged last, so
 * the callback sees the finished state.
 */
#include "scripting/ScriptModel.h"

#include "bridge/services/SettingsGroup.h"
#include "scripting/ScriptModelJson.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>

namespace {

// Unique pointers cannot be copied, so each action clones itself. Order is kept, and the list must
// hold no null pointers, as every entry is dereferenced.
std::vector<std::unique_ptr<scripting::IAction>>
cloneActions(const std::vector<std::unique_ptr<scripting::IAction>>& actions)
{
    std::vector<std::unique_ptr<scripting::IAction>> copies;
    copies.reserve(actions.size());
    for (const auto& action : actions)
        copies.push_back(action->cloneAction());
    return copies;
}

} // namespace

// Takes over the actions passed in. The parameters hide the members of the same name, so the moves
// below read from the parameters.
GestureBinding::GestureBinding(std::uint32_t pose, std::string edge,
                               std::vector<std::unique_ptr<scripting::IAction>> actions)
    : pose(pose)
    , edge(std::move(edge))
    , actions(std::move(actions))
{
}

GestureBinding::GestureBinding(const GestureBinding& other)
    : pose(other.pose)
    , edge(other.edge)
    , actions(cloneActions(other.actions))
{
}

GestureBinding& GestureBinding::operator=(const GestureBinding& other)
{
    // Spares cloning every action when a binding is assigned to itself.
    if (this != &other) {
        pose = other.pose;
        edge = other.edge;
        actions = cloneActions(other.actions);
    }
    return *this;
}

ScriptModel::ScriptModel(std::string title, std::string scriptId, std::string minimumVersion)
    : title_(std::move(title))
    , scriptId_(std::move(scriptId))
    , minimumVersion_(std::move(minimumVersion))
{
}

// Notifies even when the title is unchanged, as the other setters do for their fields.
void ScriptModel::setTitle(const std::string& title)
{
    title_ = title;
    notifyChanged();
}

void ScriptModel::setScriptId(const std::string& scriptId)
{
    scriptId_ = scriptId;
    notifyChanged();
}

void ScriptModel::setMinimumVersion(const std::string& version)
{
    minimumVersion_ = version;
    notifyChanged();
}

void ScriptModel::addBinding(std::uint32_t pose, const std::string& edge, const scripting::IAction& action)
{
    std::vector<std::unique_ptr<scripting::IAction>> actions;
    // Added by push_back because a braced list would have to copy the unique pointer.
    actions.push_back(action.cloneAction());
    bindings_.emplace_back(pose, edge, std::move(actions));
    notifyChanged();
}

void ScriptModel::addBinding(std::uint32_t pose, const std::string& edge,
                             const std::vector<std::unique_ptr<scripting::IAction>>& actions)
{
    // The caller keeps its list. The clones are made before bindings_ grows, so the list may
    // belong to one of this model's own bindings. Nothing merges entries: a repeated pose and edge
    // gives a second binding.
    bindings_.emplace_back(pose, edge, cloneActions(actions));
    notifyChanged();
}

void ScriptModel::clearBindings(std::uint32_t pose)
{
    // remove_if moves the kept bindings forward in order and erase cuts off the rest: poses 5, 2,
    // 5 cleared of 5 leave just 2.
    bindings_.erase(std::remove_if(bindings_.begin(), bindings_.end(),
                                   [pose](const GestureBinding& binding) { return binding.pose == pose; }),
                    bindings_.end());
    notifyChanged();
}

void ScriptModel::addApplicationFilter(const ApplicationFilter& filter)
{
    filters_.push_back(filter);
}

void ScriptModel::clearApplicationFilters()
{
    filters_.clear();
}

// Replaces the earlier callback; an empty one turns notification off. Copying a model copies its
// callback too, so edits to the copy also run it.
void ScriptModel::setChangedCallback(ChangedCallback callback)
{
    changed_ = std::move(callback);
}

void ScriptModel::notifyChanged() const
{
    if (changed_)
        changed_();
}

ScriptModel loadInitialScriptModel(std::string* unreadableText)
{
    ScriptModel model("Keyboard Mapper", kKeyboardMapperScriptId,
                      QCoreApplication::applicationVersion().toStdString());
    QSettings settings;
    // A missing key reads as empty text, so it is treated like an empty stored value.
    const std::string stored = withSettingsGroup(settings, QLatin1String(kKeyboardMapperSettingsGroup), [&] {
        return settings.value(QLatin1String(kKeyboardMapperModelKey), QString()).toString().toStdString();
    });
    // In the other branch the parse stands first in the condition, so the model is filled even
    // when unreadableText is null.
    if (stored.empty()) {
        model.addBinding(5, "on", scripting::TimedUnlock());
    } else if (!parseScriptModelJson(stored, model) && unreadableText) {
        // The model keeps whatever read before the failure.
        *unreadableText = stored;
    }
    return model;
}
