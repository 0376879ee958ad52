#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ScriptModel;

// The keyboard mapper's actions: what one pose edge does. Writers reach the
// concrete class through ISerializer (double dispatch), so adding a writer
// needs no change here.
namespace scripting {

class ISerializer;

class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual void serialize(ISerializer& serializer) const = 0;
    // A new copy that the caller owns alone.
    virtual std::unique_ptr<ISerializable> clone() const = 0;
    // The type string stored in files ("keyPress", "toggleZoom", ...).
    virtual std::string name() const = 0;
};

class IAction : public ISerializable {
public:
    std::unique_ptr<IAction> cloneAction() const;
};

class KeyPress;
class MouseClick;
class TimedUnlock;
class ToggleLockState;
class ToggleMouseControl;
class TogglePresentationPointer;
class ToggleUnlockAndMouseControl;
class ToggleUnlockAndPresentationPointer;
class ToggleZoom;

class ISerializer {
public:
    virtual ~ISerializer() = default;
    virtual void visit(const ToggleZoom& action) = 0;
    virtual void visit(const ToggleUnlockAndPresentationPointer& action) = 0;
    virtual void visit(const TogglePresentationPointer& action) = 0;
    virtual void visit(const ToggleUnlockAndMouseControl& action) = 0;
    virtual void visit(const ToggleMouseControl& action) = 0;
    virtual void visit(const ToggleLockState& action) = 0;
    virtual void visit(const TimedUnlock& action) = 0;
    virtual void visit(const MouseClick& action) = 0;
    virtual void visit(const KeyPress& action) = 0;
    virtual void serialize(const ScriptModel& model) = 0;
};

// Supplies the three operations for one concrete class.
template <typename Derived>
class ActionT : public IAction {
public:
    void serialize(ISerializer& serializer) const override { serializer.visit(static_cast<const Derived&>(*this)); }
    std::unique_ptr<ISerializable> clone() const override
    {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    std::string name() const override { return Derived::kTypeName; }
};

// Keyboard edges: 0 none, 1 down, 2 up, 3 press. Modifier masks: 1 shift,
// 2 control, 4 alt, 8 command, 16 win.
class KeyPress : public ActionT<KeyPress> {
public:
    static constexpr const char* kTypeName = "keyPress";
    KeyPress(std::uint32_t key, std::uint32_t modifiers, std::uint32_t edge)
        : key(key)
        , modifiers(modifiers)
        , edge(edge)
    {
    }
    std::uint32_t key;
    std::uint32_t modifiers;
    std::uint32_t edge;
};

// Mouse buttons: 1 left, 2 right, 4 center, 8 button_4, 16 button_5. Edges:
// 0 none, 1 down, 2 up, 3 click.
class MouseClick : public ActionT<MouseClick> {
public:
    static constexpr const char* kTypeName = "mouseClick";
    MouseClick(std::uint32_t button, std::uint32_t edge, std::uint32_t modifiers)
        : button(button)
        , edge(edge)
        , modifiers(modifiers)
    {
    }
    std::uint32_t button;
    std::uint32_t edge;
    std::uint32_t modifiers;
};

#define VAV_PLAIN_ACTION(Class, typeName)                                                                              \
    class Class : public ActionT<Class> {                                                                              \
    public:                                                                                                            \
        static constexpr const char* kTypeName = typeName;                                                             \
    };

VAV_PLAIN_ACTION(TimedUnlock, "timedUnlock")
VAV_PLAIN_ACTION(ToggleLockState, "toggleLock")
VAV_PLAIN_ACTION(ToggleMouseControl, "toggleMouse")
VAV_PLAIN_ACTION(TogglePresentationPointer, "togglePresentationPointer")
VAV_PLAIN_ACTION(ToggleUnlockAndMouseControl, "toggleUnlockAndMouse")
VAV_PLAIN_ACTION(ToggleUnlockAndPresentationPointer, "toggleUnlockAndPresentationPointer")
VAV_PLAIN_ACTION(ToggleZoom, "toggleZoom")

#undef VAV_PLAIN_ACTION

} // namespace scripting

// A new action of a type that needs no parameters; null for any other name,
// "keyPress" and "mouseClick" included. Exact and case-sensitive.
std::unique_ptr<scripting::IAction> createActionByName(const std::string& typeName);

// The set bits of a modifier mask in the order 1, 2, 4, 8, 16; higher bits
// are ignored.
std::vector<std::uint32_t> modifierMaskToList(std::uint32_t mask);
