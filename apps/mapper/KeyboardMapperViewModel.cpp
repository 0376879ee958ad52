/*
 * Translates between the keys, buttons and strings the mapper window uses and the actions stored
 * in the app's ScriptModel. The binding methods build an action and pass it through bind(), which
 * refuses poses and edges the model must not hold; the describing methods read the model afresh
 * and turn its actions back into text. No copy of the bindings is kept here, so app_ must stay
 * alive while these methods are in use. The application list is owned here and replaced whole on
 * each refresh.
 */
#include "apps/mapper/KeyboardMapperViewModel.h"

#include "apps/AppListModel.h"
#include "bridge/platform/KeyTables.h"
#include "scripting/ScriptModel.h"
#include "scripting/ScriptVocabulary.h"
#include "apps/mapper/EnumerateAppWindows.h"
#include "apps/mapper/KeyboardMapperApp.h"

#include <QKeySequence>

namespace {

// The modifier a modifier key sets itself, which a key sequence must not
// name twice ("Shift+Shift").
Qt::KeyboardModifiers withoutOwnModifier(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Shift: return modifiers & ~Qt::ShiftModifier;
    case Qt::Key_Control: return modifiers & ~Qt::ControlModifier;
    case Qt::Key_Alt: return modifiers & ~Qt::AltModifier;
    case Qt::Key_Meta: return modifiers & ~Qt::MetaModifier;
    default: return modifiers;
    }
}

// Only these reach the model: a pose name outside 0-5 could not be read back
// from the stored model, and an edge other than these two would make a
// table key the generated connector cannot hold.
bool isBindable(int pose, const QString& edge)
{
    return pose >= 0 && pose <= 5 && (edge == QLatin1String("on") || edge == QLatin1String("off"));
}

// Given to the vocabulary lookups as their message callback, so whatever they report about an edge
// name is dropped.
void ignoreMessage(const std::string&) {}

} // namespace

std::string escapeLuaPattern(const std::string& text)
{
    static const std::string magic = "^$()%.[]*+-?";
    std::string out;
    for (char c : text) {
        // "gnome-terminal" becomes "gnome%-terminal", since a bare "-" is a repetition mark in a
        // Lua pattern.
        if (magic.find(c) != std::string::npos)
            out += '%';
        out += c;
    }
    return out;
}

std::pair<const scripting::IAction*, QString> heldActionForPose(const ScriptModel& model, std::uint32_t pose)
{
    const scripting::IAction* action = nullptr;
    QString prefix;
    // The loop never stops early, so a later binding replaces the action of an earlier one, and
    // the "off" binding may come before or after it. The actions of an "off" binding are not
    // looked at, and a binding without actions leaves the earlier choice standing. The returned
    // pointer still belongs to the model, so use it before the next edit.
    for (const GestureBinding& binding : model.bindings()) {
        if (binding.pose != pose)
            continue;
        if (binding.edge == "off")
            prefix = QStringLiteral("Hold ");
        else if (!binding.actions.empty())
            action = binding.actions.front().get();
    }
    return {action, prefix};
}

KeyboardMapperViewModel::KeyboardMapperViewModel(KeyboardMapperApp& app)
    : app_(app)
    , windowLister_([] { return enumerateAppWindows(); })
{
    // The app's signals are passed on under the view model's own names, so QML needs to watch only
    // this object. Having this as context ends the connection when the view model goes.
    connect(&app_, &KeyboardMapperApp::userEnabledChanged, this, [this] { Q_EMIT userEnabledChanged(); });
    connect(&app_, &KeyboardMapperApp::exportedControlSchemeInstalled, this,
            &KeyboardMapperViewModel::exportedControlSchemeInstalled);
}

KeyboardMapperViewModel::~KeyboardMapperViewModel()
{
    // The list is created without a parent, so nothing else deletes it; null is fine if no refresh
    // ever ran.
    delete appListModel_;
}

bool KeyboardMapperViewModel::doBindingsExist() const
{
    return !app_.model().bindings().empty();
}

bool KeyboardMapperViewModel::userEnabled() const
{
    return app_.userEnabled();
}

void KeyboardMapperViewModel::setWindowLister(std::function<std::vector<AppWindowRecord>()> lister)
{
    windowLister_ = std::move(lister);
}

QString KeyboardMapperViewModel::keySequenceString(int key, Qt::KeyboardModifiers modifiers) const
{
    modifiers = withoutOwnModifier(key, modifiers);
    // A modifier key pressed alone gets its name from here, placed after the text of the other
    // modifiers held: Shift with Ctrl down gives the text for Ctrl, then "Shift".
    const char* modifierName = key == Qt::Key_Shift     ? "Shift"
                               : key == Qt::Key_Control ? "Ctrl"
                               : key == Qt::Key_Alt     ? "Alt"
                               : key == Qt::Key_Meta    ? "Meta"
                                                        : nullptr;
    if (modifierName) {
        return QKeySequence(static_cast<int>(modifiers)).toString(QKeySequence::NativeText)
               + QLatin1String(modifierName);
    }
    return QKeySequence(static_cast<int>(modifiers) | key).toString(QKeySequence::NativeText);
}

QString KeyboardMapperViewModel::mouseString(int mouseButton) const
{
    switch (mouseButton) {
    case 1: return QStringLiteral("Left Click");
    case 2: return QStringLiteral("Right Click");
    case 4: return QStringLiteral("Middle Click");
    default: return QString();
    }
}

bool KeyboardMapperViewModel::isValidKey(int key) const
{
    // Index zero counts as no usable key.
    return qtKeyToKeyIndex(key) != 0;
}

void KeyboardMapperViewModel::updateAppListModel()
{
    auto* model = new AppListModel();
    // An empty lister gives an empty list; calling it would throw std::bad_function_call.
    model->setApplications(windowLister_ ? windowLister_() : std::vector<AppWindowRecord>());
    AppListModel* previous = appListModel_;
    // Set before the signal, because views answer it by reading the property again and must get
    // the new list.
    appListModel_ = model;
    // The views let go of the old list when they hear of the new one; until
    // then it must live, and they may still touch it in the same turn.
    Q_EMIT appListModelChanged();
    if (previous != nullptr)
        previous->deleteLater();
}

void KeyboardMapperViewModel::saveMapping(QString appId, QString windowName, QString connectorName)
{
    // The executable's name must match only itself: names such as
    // "gnome-terminal-server" hold pattern characters.
    app_.exportConnector("^" + escapeLuaPattern(appId.toStdString()) + "$", windowName.toStdString(),
                         connectorName.toStdString());
}

void KeyboardMapperViewModel::toggleActivate()
{
    // No signal is emitted here; userEnabledChanged comes from the app through the connection made
    // in the constructor.
    app_.setUserEnabled(!app_.userEnabled());
}

void KeyboardMapperViewModel::bind(int pose, const QString& edge, const scripting::IAction& action)
{
    // Both pose and edge are checked before the model is touched, so a refused binding changes
    // nothing and signals nothing.
    if (!isBindable(pose, edge))
        return;
    // Remembered so that the signal goes out only when the answer flips: the first binding takes
    // it from false to true, a second one leaves it true and stays silent.
    const bool had = doBindingsExist();
    app_.model().addBinding(static_cast<std::uint32_t>(pose), edge.toStdString(), action);
    if (had != doBindingsExist())
        Q_EMIT doBindingsExistChanged();
}

void KeyboardMapperViewModel::bindPose(int pose, QString edge, QString actionName)
{
    // An action name that yields no action binds nothing. The action made here is destroyed when
    // this call returns.
    if (const std::unique_ptr<scripting::IAction> action = createActionByName(actionName.toStdString()))
        bind(pose, edge, *action);
}

void KeyboardMapperViewModel::bindPoseToKeyPress(int pose, QString edge, int key, Qt::KeyboardModifiers modifiers,
                                                 QString keyEdge)
{
    // Removes the key's own modifier before storing, as keySequenceString does before showing, so
    // Shift reported with the Shift modifier is kept as plain Shift.
    modifiers = withoutOwnModifier(key, modifiers);
    // Two edges are in play: keyEdge says what the key does and is converted here, while edge says
    // when the pose triggers it and is checked in bind().
    const std::uint32_t edgeValue =
        ScriptVocabulary::instance().keyboardEdgeFromString(keyEdge.toStdString(), ignoreMessage);
    bind(pose, edge,
         scripting::KeyPress(static_cast<std::uint32_t>(qtKeyToKeyIndex(key)),
                             static_cast<std::uint32_t>(qtModifiersToMask(modifiers)), edgeValue));
}

void KeyboardMapperViewModel::bindPoseToMouseClick(int pose, QString edge, int button, QString buttonEdge)
{
    const std::uint32_t edgeValue =
        ScriptVocabulary::instance().mouseEdgeFromString(buttonEdge.toStdString(), ignoreMessage);
    bind(pose, edge,
         scripting::MouseClick(static_cast<std::uint32_t>(qtMouseButtonToButton(static_cast<Qt::MouseButton>(button))),
                               edgeValue, 0));
}

void KeyboardMapperViewModel::clearBindings(int pose)
{
    // Clearing one pose while another still has bindings leaves the answer true, so the signal is
    // sent only when the last bindings go.
    const bool had = doBindingsExist();
    app_.model().clearBindings(static_cast<std::uint32_t>(pose));
    if (had != doBindingsExist())
        Q_EMIT doBindingsExistChanged();
}

QString KeyboardMapperViewModel::actionForPose(int pose) const
{
    for (const GestureBinding& binding : app_.model().bindings()) {
        // The first binding of the pose decides, whatever its edge, unlike heldActionForPose,
        // which takes the last one that is not "off". If it has no actions the result is empty and
        // later bindings are not tried.
        if (binding.pose == static_cast<std::uint32_t>(pose))
            return binding.actions.empty() ? QString() : QString::fromStdString(binding.actions.front()->name());
    }
    return QString();
}

QString KeyboardMapperViewModel::keyboardStringForPose(int pose) const
{
    const auto [action, prefix] = heldActionForPose(app_.model(), static_cast<std::uint32_t>(pose));
    // The cast gives null both for a pose without an action and for an action of another kind, so
    // either one yields an empty string.
    const auto* key = dynamic_cast<const scripting::KeyPress*>(action);
    if (!key)
        return QString();
    // Undoes the conversions of bindPoseToKeyPress, from stored key index and modifier mask to Qt
    // values, before making the text.
    return prefix
           + keySequenceString(keyIndexToQtKey(static_cast<int>(key->key)),
                               maskToQtModifiers(static_cast<int>(key->modifiers)));
}

QString KeyboardMapperViewModel::mouseStringForPose(int pose) const
{
    const auto [action, prefix] = heldActionForPose(app_.model(), static_cast<std::uint32_t>(pose));
    const auto* click = dynamic_cast<const scripting::MouseClick*>(action);
    if (!click)
        return QString();
    return prefix + mouseString(static_cast<int>(click->button));
}
