#pragma once

#include "scripting/MapperActions.h"
#include "scripting/ScriptModel.h"

#include <string>

// The keyboard mapper's model as JSON: one compact object whose keys come in
// byte order, strings escaped the way picojson writes them.
class ScriptModelJsonSerializer : public scripting::ISerializer {
public:
    void visit(const scripting::ToggleZoom& action) override;
    void visit(const scripting::ToggleUnlockAndPresentationPointer& action) override;
    void visit(const scripting::TogglePresentationPointer& action) override;
    void visit(const scripting::ToggleUnlockAndMouseControl& action) override;
    void visit(const scripting::ToggleMouseControl& action) override;
    void visit(const scripting::ToggleLockState& action) override;
    void visit(const scripting::TimedUnlock& action) override;
    void visit(const scripting::MouseClick& action) override;
    void visit(const scripting::KeyPress& action) override;
    void serialize(const ScriptModel& model) override;

    const std::string& text() const { return text_; }

private:
    struct Impl;
    void appendAction(const std::string& objectText);

    std::string text_;
    // The action objects of the binding being written, as compact text.
    std::string actions_;
};

std::string scriptModelToJson(const ScriptModel& model);

// Reads a document into `model` as the text streams by, without building a
// tree: fields are replaced, bindings and filters appended, and the model's
// change callback runs once per item read. True when the whole document was
// read. On failure one line "Error: syntax error at line N near: ..." goes to
// standard error and what was read before stays in the model. Nesting deeper
// than kMaxScriptModelJsonDepth fails.
bool parseScriptModelJson(const std::string& text, ScriptModel& model);

inline constexpr int kMaxScriptModelJsonDepth = 64;
