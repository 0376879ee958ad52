/*
 * Turns a ScriptModel into compact JSON text and reads such text back into a model. Writing walks
 * the bindings and lets every action call back into its visit() overload, which adds the action's
 * text to a buffer that is emptied for each binding. Reading has picojson drive a chain of
 * short-lived contexts, from the root object down through lists, bindings and actions, with one
 * ReadState carrying the model and the nesting depth through all of them. Strictness differs by
 * level: an unknown member ends the read in the root or a binding, but is read past in a filter or
 * an action. A binding or filter is handed to the model when its object closes.
 */
#include "scripting/ScriptModelJson.h"

#include "scripting/ScriptVocabulary.h"

#include <picojson.h>

#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

// ---------------------------------------------------------------- writing

namespace {

// serialize_str writes the surrounding quotes as well as the escapes, so callers must not add
// quotes of their own.
std::string quoted(const std::string& text)
{
    std::string out;
    picojson::serialize_str(text, std::back_inserter(out));
    return out;
}

// Splits the mask first because keyboardModifierName() names one bit at a time. A list of 1 and 2
// becomes ["shift","control"], and an empty list becomes [].
std::string modifierArray(std::uint32_t mask)
{
    std::string out = "[";
    bool first = true;
    for (std::uint32_t bit : modifierMaskToList(mask)) {
        if (!first)
            out += ',';
        first = false;
        out += quoted(keyboardModifierName(bit));
    }
    return out + "]";
}

// The form for actions without parameters: a type and no value member. It reads back because
// makeAction() looks at the value only for key presses and clicks.
std::string plainAction(const char* typeName)
{
    return "{\"type\":" + quoted(typeName) + "}";
}

} // namespace

// Relies on actions_ being empty at the start of a binding: text already in it means an earlier
// action, and so a comma.
void ScriptModelJsonSerializer::appendAction(const std::string& objectText)
{
    if (!actions_.empty())
        actions_ += ',';
    actions_ += objectText;
}

void ScriptModelJsonSerializer::visit(const scripting::ToggleZoom& a) { appendAction(plainAction(a.kTypeName)); }
void ScriptModelJsonSerializer::visit(const scripting::ToggleUnlockAndPresentationPointer& a)
{
    appendAction(plainAction(a.kTypeName));
}
void ScriptModelJsonSerializer::visit(const scripting::TogglePresentationPointer& a)
{
    appendAction(plainAction(a.kTypeName));
}
void ScriptModelJsonSerializer::visit(const scripting::ToggleUnlockAndMouseControl& a)
{
    appendAction(plainAction(a.kTypeName));
}
void ScriptModelJsonSerializer::visit(const scripting::ToggleMouseControl& a) { appendAction(plainAction(a.kTypeName)); }
void ScriptModelJsonSerializer::visit(const scripting::ToggleLockState& a) { appendAction(plainAction(a.kTypeName)); }
void ScriptModelJsonSerializer::visit(const scripting::TimedUnlock& a) { appendAction(plainAction(a.kTypeName)); }

// The member names and vocabulary names written here are the ones ActionValueContext and
// makeAction() look for, so a rename has to be made on both sides or the click is dropped when
// read back.
void ScriptModelJsonSerializer::visit(const scripting::MouseClick& a)
{
    appendAction("{\"type\":" + quoted(a.kTypeName) + ",\"value\":{\"button\":" + quoted(mouseButtonName(a.button))
                 + ",\"edge\":" + quoted(mouseEdgeName(a.edge)) + ",\"modifiers\":" + modifierArray(a.modifiers)
                 + "}}");
}

// All three members must be written, even an empty modifier list, because makeAction() refuses a
// key press that lacks one of them.
void ScriptModelJsonSerializer::visit(const scripting::KeyPress& a)
{
    appendAction("{\"type\":" + quoted(a.kTypeName) + ",\"value\":{\"edge\":" + quoted(keyboardEdgeName(a.edge))
                 + ",\"key\":" + quoted(keyboardKeyName(a.key)) + ",\"modifiers\":" + modifierArray(a.modifiers)
                 + "}}");
}

// Builds both lists in local strings and assigns text_ once at the end, so a serializer used again
// replaces its earlier result.
void ScriptModelJsonSerializer::serialize(const ScriptModel& model)
{
    std::string filters;
    for (const ApplicationFilter& filter : model.filters()) {
        if (!filters.empty())
            filters += ',';
        filters += "{\"application\":" + quoted(filter.application) + ",\"window\":" + quoted(filter.window) + "}";
    }
    std::string bindings;
    for (const GestureBinding& binding : model.bindings()) {
        // The visit() calls below append to this shared buffer. Without the reset the second
        // binding would also list the actions of the first.
        actions_.clear();
        for (const auto& action : binding.actions)
            action->serialize(*this);
        if (!bindings.empty())
            bindings += ',';
        // The byte order of the keys comes only from the order of these literals, so a new member
        // has to be placed by hand.
        bindings += "{\"actions\":[" + actions_ + "],\"edge\":" + quoted(binding.edge)
                    + ",\"pose\":" + quoted(poseName(binding.pose)) + "}";
    }
    actions_.clear();
    text_ = "{\"applicationFilters\":[" + filters + "],\"gestureBindings\":[" + bindings
            + "],\"minVezUrezoraVersion\":" + quoted(model.minimumVersion()) + ",\"scriptId\":"
            + quoted(model.scriptId()) + ",\"title\":" + quoted(model.title()) + "}";
}

std::string scriptModelToJson(const ScriptModel& model)
{
    ScriptModelJsonSerializer serializer;
    serializer.serialize(model);
    return serializer.text();
}

// ---------------------------------------------------------------- reading
//
// picojson's streaming parser calls a context per value; each context below
// accepts only what its place in the document may hold and returns false
// for anything else, which stops the parse where the fault is.

namespace {

using Iter = std::string::const_iterator;
using Input = picojson::input<Iter>;

// Shared by reference among all contexts of one read, so that the depth counts nesting across
// them. The root object is level 1; with the limit at 64, the 65th open array or object is
// refused. A refused enter() is not undone, which does no harm because the whole parse then fails.
struct ReadState {
    ScriptModel& model;
    int depth = 0;

    // Every array and object counts, also those that are skipped.
    bool enter() { return ++depth <= kMaxScriptModelJsonDepth; }
    void leave() { --depth; }
};

// Refuses every kind of value; contexts override what they accept.
// picojson ignores what set_number returns, so a refused number is
// remembered and parseValue() fails on it.
struct Context {
    // The members here are not virtual. picojson calls them through the static type of the context
    // it is given, so a derived context takes effect only when it is passed as its own type, never
    // as a Context&.
    explicit Context(ReadState& state)
        : state(state)
    {
    }
    bool set_null() { return false; }
    bool set_bool(bool) { return false; }
    bool set_number(double)
    {
        numberRefused = true;
        return false;
    }
    bool parse_string(Input&) { return false; }
    bool parse_array_start() { return false; }
    bool parse_array_item(Input&, size_t) { return false; }
    bool parse_array_stop(size_t) { return false; }
    bool parse_object_start() { return false; }
    bool parse_object_item(Input&, const std::string&) { return false; }
    bool parse_object_stop() { return false; }

    ReadState& state;
    bool numberRefused = false;
};

// Every nested read goes through here rather than calling picojson directly, or a number in the
// wrong place would pass. The flag is tested second because the parse is what sets it. It belongs
// to one context, and a failure travels outward as each enclosing item returns false.
template <typename AContext>
bool parseValue(AContext& context, Input& in)
{
    return picojson::_parse(context, in) && !context.numberRefused;
}

// Reads past any value.
struct SkipContext : Context {
    using Context::Context;
    bool set_null() { return true; }
    bool set_bool(bool) { return true; }
    bool set_number(double) { return true; }
    // The text has to be parsed even though it is unwanted, because only that moves the input past
    // the closing quote and checks the escapes. The dummy target stores nothing.
    bool parse_string(Input& in)
    {
        picojson::null_parse_context::dummy_str ignored;
        return picojson::_parse_string(ignored, in);
    }
    bool parse_array_start() { return state.enter(); }
    // Each element gets a skipper of its own, so skipping recurses once per level. The depth check
    // in enter() is what bounds that recursion.
    bool parse_array_item(Input& in, size_t)
    {
        SkipContext item(state);
        return parseValue(item, in);
    }
    bool parse_array_stop(size_t)
    {
        state.leave();
        return true;
    }
    bool parse_object_start() { return state.enter(); }
    bool parse_object_item(Input& in, const std::string&)
    {
        SkipContext item(state);
        return parseValue(item, in);
    }
    // Gives back the level taken at the start. Without this, many sibling objects would add up and
    // hit the limit although none is nested deeply.
    bool parse_object_stop()
    {
        state.leave();
        return true;
    }
};

bool skipValue(ReadState& state, Input& in)
{
    SkipContext skip(state);
    return parseValue(skip, in);
}

// A string; anything else fails.
struct StringContext : Context {
    StringContext(ReadState& state, std::string& out)
        : Context(state)
        , out(out)
    {
    }
    bool parse_string(Input& in)
    {
        // picojson appends to the target, so text left from an earlier member of the same name has
        // to go first. With a repeated member the last one wins.
        out.clear();
        return picojson::_parse_string(out, in);
    }
    std::string& out;
};

bool readString(ReadState& state, Input& in, std::string& out)
{
    StringContext context(state, out);
    return parseValue(context, in);
}

// A string if it is one; any other value is read past and leaves
// `isString` false.
struct OptionalStringContext : SkipContext {
    // The flag is reset on construction, so a repeated member is judged by its last occurrence:
    // "key":"a" followed by "key":5 ends with the flag false. The old text stays in `out`, which
    // therefore means something only while the flag is true.
    OptionalStringContext(ReadState& state, std::string& out, bool& isString)
        : SkipContext(state)
        , out(out)
        , isString(isString)
    {
        isString = false;
    }
    bool parse_string(Input& in)
    {
        out.clear();
        // Set before the string is parsed. A string that breaks off leaves the flag true, but the
        // false result then ends the read anyway.
        isString = true;
        return picojson::_parse_string(out, in);
    }
    std::string& out;
    bool& isString;
};

bool readOptionalString(ReadState& state, Input& in, std::string& out, bool& isString)
{
    OptionalStringContext context(state, out, isString);
    return parseValue(context, in);
}

// Looks a name up in a vocabulary table; false when the table does not know
// it (the vocabulary reports that through its message callback).
template <typename Lookup>
bool known(Lookup lookup, const std::string& name, std::uint32_t& value)
{
    // The callback is the only sign of a miss, since the number returned for an unknown name can
    // also be a real one: an unknown key and the first key both give 0. The lambda may capture a
    // local because lookUp() calls it before returning.
    bool unknown = false;
    value = (ScriptVocabulary::instance().*lookup)(name, [&unknown](const std::string&) { unknown = true; });
    return !unknown;
}

// The "value" of a key press or click: only the members either needs, each
// recorded with whether it was well formed.
struct ActionValue {
    // The flags keep a missing or mistyped member apart from one that was read. They are judged
    // later, in makeAction(), once the type is known as well.
    bool isObject = false;
    std::string key, edge, button;
    bool haveKey = false, haveEdge = false, haveButton = false;
    bool haveModifiers = false;
    std::vector<std::string> modifiers;
    bool modifiersValid = true;
};

// An array of modifier names; anything else marks the list invalid.
struct ModifiersContext : SkipContext {
    // Starts out invalid, so a number, null or object, which the inherited members read past,
    // needs no further handling. Clearing the names lets a repeated "modifiers" member replace the
    // earlier one instead of adding to it.
    ModifiersContext(ReadState& state, ActionValue& value)
        : SkipContext(state)
        , value(value)
    {
        value.haveModifiers = true;
        value.modifiers.clear();
        value.modifiersValid = false;
    }
    bool parse_string(Input& in)
    {
        value.modifiersValid = false;
        return SkipContext::parse_string(in);
    }
    bool parse_array_start()
    {
        // Reached only for the outer array. Arrays inside it are read by the context in
        // readOptionalString() and cannot make the list valid again.
        value.modifiersValid = true;
        return state.enter();
    }
    bool parse_array_item(Input& in, size_t)
    {
        std::string name;
        bool isString = false;
        if (!readOptionalString(state, in, name, isString))
            return false;
        // One element that is not a string spoils the list but not the parse: ["shift",5] keeps
        // "shift", marks the list invalid, and the action is dropped later.
        if (isString)
            value.modifiers.push_back(name);
        else
            value.modifiersValid = false;
        return true;
    }
    ActionValue& value;
};

// Reads past a value that is no object, leaving isObject false. Whatever an earlier "value" member
// had filled in is discarded on construction, so members of two values never mix.
struct ActionValueContext : SkipContext {
    ActionValueContext(ReadState& state, ActionValue& value)
        : SkipContext(state)
        , value(value)
    {
        value = ActionValue();
    }
    bool parse_object_start()
    {
        value.isObject = true;
        return state.enter();
    }
    bool parse_object_item(Input& in, const std::string& key)
    {
        if (key == "key")
            return readOptionalString(state, in, value.key, value.haveKey);
        if (key == "edge")
            return readOptionalString(state, in, value.edge, value.haveEdge);
        if (key == "button")
            return readOptionalString(state, in, value.button, value.haveButton);
        if (key == "modifiers") {
            ModifiersContext modifiers(state, value);
            return parseValue(modifiers, in);
        }
        return skipValue(state, in);
    }
    ActionValue& value;
};

// An empty array is valid and gives 0, while a missing one is not. ["shift","alt"] gives 1 | 4 =
// 5, and a repeated name changes nothing. After a false result the mask may be partly filled and
// must not be used.
bool modifierMask(const ActionValue& value, std::uint32_t& mask)
{
    if (!value.haveModifiers || !value.modifiersValid)
        return false;
    mask = 0;
    for (const std::string& name : value.modifiers) {
        std::uint32_t bit = 0;
        if (!known(&ScriptVocabulary::keyboardModifierFromString, name, bit))
            return false;
        mask |= bit;
    }
    return true;
}

// Returns null for a key press or click whose value is incomplete or holds an unknown name. For
// other types the value is not looked at.
std::unique_ptr<scripting::IAction> makeAction(const std::string& type, const ActionValue& value)
{
    if (type == scripting::KeyPress::kTypeName) {
        std::uint32_t key = 0, edge = 0, mask = 0;
        if (!value.isObject || !value.haveKey || !value.haveEdge
            || !known(&ScriptVocabulary::keyboardKeyFromString, value.key, key)
            || !known(&ScriptVocabulary::keyboardEdgeFromString, value.edge, edge) || !modifierMask(value, mask))
            return nullptr;
        // The parameters are all plain integers, and KeyPress takes the mask before the edge while
        // MouseClick below takes it after. A swap would still compile.
        return std::make_unique<scripting::KeyPress>(key, mask, edge);
    }
    if (type == scripting::MouseClick::kTypeName) {
        std::uint32_t button = 0, edge = 0, mask = 0;
        if (!value.isObject || !value.haveButton || !value.haveEdge
            || !known(&ScriptVocabulary::mouseButtonFromString, value.button, button)
            || !known(&ScriptVocabulary::mouseEdgeFromString, value.edge, edge) || !modifierMask(value, mask))
            return nullptr;
        return std::make_unique<scripting::MouseClick>(button, edge, mask);
    }
    return createActionByName(type);
}

using ActionList = std::vector<std::unique_ptr<scripting::IAction>>;

// One action object. A missing, mistyped or unknown type, or a value the
// type cannot use, drops the action without failing the read.
struct ActionContext : Context {
    ActionContext(ReadState& state, ActionList& actions)
        : Context(state)
        , actions(actions)
    {
    }
    // Only an object is accepted here. A bare string or number in the action list fails the read,
    // unlike an object that merely has no usable type.
    bool parse_object_start() { return state.enter(); }
    bool parse_object_item(Input& in, const std::string& key)
    {
        if (key == "type")
            return readOptionalString(state, in, type, haveType);
        if (key == "value") {
            haveValue = true;
            ActionValueContext context(state, value);
            return parseValue(context, in);
        }
        return skipValue(state, in);
    }
    // The action is made here and not when "type" is seen, because members may come in either
    // order and "value" may still follow.
    bool parse_object_stop()
    {
        state.leave();
        if (haveType) {
            if (std::unique_ptr<scripting::IAction> action = makeAction(type, value))
                actions.push_back(std::move(action));
        }
        return true;
    }

    ActionList& actions;
    std::string type;
    bool haveType = false;
    bool haveValue = false;
    ActionValue value;
};

// An array whose every element is read by `Element`.
template <typename Element, typename Target>
struct ListContext : Context {
    ListContext(ReadState& state, Target& target)
        : Context(state)
        , target(target)
    {
    }
    bool parse_array_start() { return state.enter(); }
    // The element adds its own result to the shared target, so items arrive in document order and
    // those added before a failing element remain there.
    bool parse_array_item(Input& in, size_t)
    {
        Element element(state, target);
        return parseValue(element, in);
    }
    bool parse_array_stop(size_t)
    {
        state.leave();
        return true;
    }
    Target& target;
};

// One binding: exactly "pose", "edge" and "actions", each once.
struct BindingContext : Context {
    BindingContext(ReadState& state, ScriptModel& model)
        : Context(state)
        , model(model)
    {
    }
    bool parse_object_start() { return state.enter(); }
    bool parse_object_item(Input& in, const std::string& key)
    {
        if (key == "pose" && !havePose) {
            // Set before the value is read, so a second "pose" falls through to the final return
            // and fails the read.
            havePose = true;
            std::string name;
            // A pose outside the vocabulary fails the whole read. The edge below is kept as plain
            // text without a lookup.
            return readString(state, in, name) && known(&ScriptVocabulary::poseFromString, name, pose);
        }
        if (key == "edge" && !haveEdge) {
            haveEdge = true;
            return readString(state, in, edge);
        }
        if (key == "actions" && !haveActions) {
            haveActions = true;
            ListContext<ActionContext, ActionList> list(state, actions);
            return parseValue(list, in);
        }
        return false;
    }
    // The binding reaches the model only here, once all three members are present. One that fails
    // halfway leaves nothing behind, as its actions are held in this context until then.
    bool parse_object_stop()
    {
        state.leave();
        if (!havePose || !haveEdge || !haveActions)
            return false;
        model.addBinding(pose, edge, actions);
        return true;
    }

    ScriptModel& model;
    bool havePose = false, haveEdge = false, haveActions = false;
    std::uint32_t pose = 0;
    std::string edge;
    ActionList actions;
};

// One filter; both patterns optional, other members ignored.
struct FilterContext : Context {
    FilterContext(ReadState& state, ScriptModel& model)
        : Context(state)
        , model(model)
    {
    }
    // An empty object is accepted and adds a filter with both patterns empty. A pattern that is
    // present must be a string, or the read fails.
    bool parse_object_start() { return state.enter(); }
    bool parse_object_item(Input& in, const std::string& key)
    {
        if (key == "application")
            return readString(state, in, filter.application);
        if (key == "window")
            return readString(state, in, filter.window);
        return skipValue(state, in);
    }
    bool parse_object_stop()
    {
        state.leave();
        // Adding a filter does not notify by itself; its callers do, and
        // the reader is one of them.
        model.addApplicationFilter(filter);
        model.notifyChanged();
        return true;
    }

    ScriptModel& model;
    ApplicationFilter filter;
};

struct DocumentContext : Context {
    using Context::Context;
    bool parse_object_start() { return state.enter(); }
    // Members are applied in the order the text gives them, and none of them is required. A
    // repeated list member appends to the model again, while a repeated text member replaces the
    // earlier value.
    bool parse_object_item(Input& in, const std::string& key)
    {
        ScriptModel& model = state.model;
        if (key == "gestureBindings") {
            ListContext<BindingContext, ScriptModel> list(state, model);
            return parseValue(list, in);
        }
        if (key == "applicationFilters") {
            ListContext<FilterContext, ScriptModel> list(state, model);
            return parseValue(list, in);
        }
        using Setter = void (ScriptModel::*)(const std::string&);
        Setter setter = key == "title"                  ? &ScriptModel::setTitle
                        : key == "scriptId"             ? &ScriptModel::setScriptId
                        : key == "minVezUrezoraVersion" ? &ScriptModel::setMinimumVersion
                                                        : nullptr;
        std::string value;
        // An unknown member is refused before its value is read. The setter runs only after a
        // complete string, so a broken title leaves the previous one in place.
        if (!setter || !readString(state, in, value))
            return false;
        (model.*setter)(value);
        return true;
    }
    bool parse_object_stop()
    {
        state.leave();
        return true;
    }
};

} // namespace

bool parseScriptModelJson(const std::string& text, ScriptModel& model)
{
    ReadState state{model};
    DocumentContext document(state);
    Input in(text.cbegin(), text.cend());
    if (parseValue(document, in))
        return true;
    // picojson's own message: the line where reading stopped and the rest
    // of that line, control characters left out.
    std::string error = "syntax error at line " + std::to_string(in.line()) + " near: ";
    // getc() gives -1 at the end of the text and otherwise a byte from 0 to 255, so bytes of
    // non-ASCII characters pass the test below.
    for (int ch = in.getc(); ch != -1 && ch != '\n'; ch = in.getc()) {
        if (ch >= ' ')
            error.push_back(static_cast<char>(ch));
    }
    std::cerr << "Error: " << error << std::endl;
    return false;
}
