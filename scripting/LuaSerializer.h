#pragma once

#include "scripting/MapperActions.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace scripting {

// Writes a keyboard-mapper model as the text of a connector script that the
// script host loads like any other. User text (title, id, version, patterns)
// is written as escaped Lua string literals, so no text a user types can end
// a literal early; ordinary text comes out unchanged.
class LuaSerializer : public ISerializer {
public:
    void visit(const ToggleZoom& action) override;
    void visit(const ToggleUnlockAndPresentationPointer& action) override;
    void visit(const TogglePresentationPointer& action) override;
    void visit(const ToggleUnlockAndMouseControl& action) override;
    void visit(const ToggleMouseControl& action) override;
    void visit(const ToggleLockState& action) override;
    void visit(const TimedUnlock& action) override;
    void visit(const MouseClick& action) override;
    void visit(const KeyPress& action) override;
    void serialize(const ScriptModel& model) override;

    std::string text() const { return out_.str(); }

private:
    using Table = std::map<std::string, std::vector<std::string>>;

    void addLocked(const std::string& statement);
    void addUnlocked(const std::string& statement);
    void writeTable(const Table& table);

    std::ostringstream out_;
    Table locked_;
    Table unlocked_;
    std::string currentKey_;
    bool unlockSeen_ = false;
    bool mouseNeeded_ = false;
    bool pointerNeeded_ = false;
};

// The body of a single-quoted Lua string literal holding `text` byte for
// byte: backslash and quote escaped, control bytes as three-digit decimal
// escapes; everything else as it is.
std::string escapeLuaStringContent(const std::string& text);

} // namespace scripting

class ScriptModel;

std::string scriptModelToLua(const ScriptModel& model);
