// The keyboard mapper's stored model, as the settings hand it back: any
// text through the streaming reader. Whatever the reader accepted, in full
// or in part, must write out as JSON that reads back into the same model,
// and the connector writer must cope with it.
#include "fuzz/support/Checks.h"
#include "scripting/LuaSerializer.h"
#include "scripting/ScriptModel.h"
#include "scripting/ScriptModelJson.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The reader reports every failure on standard error; keep the log quiet.
    static std::ostringstream sink;
    static std::streambuf* const original = std::cerr.rdbuf(sink.rdbuf());
    (void)original;
    sink.str(std::string());

    const std::string text(reinterpret_cast<const char*>(data), size);
    ScriptModel model("T", "I", "V");
    int changes = 0;
    model.setChangedCallback([&changes] { ++changes; });
    const bool complete = parseScriptModelJson(text, model);

    const std::size_t items = model.bindings().size() + model.filters().size();
    fuzzcheck::require(static_cast<std::size_t>(changes) >= items, "the callback ran once per item read");
    if (complete)
        fuzzcheck::require(sink.str().empty(), "a complete read reports nothing");
    else
        fuzzcheck::require(sink.str().rfind("Error: syntax error at line ", 0) == 0, "a failed read says so",
                           sink.str());

    const std::string written = scriptModelToJson(model);
    fuzzcheck::require(fuzzcheck::isValidJson(written), "the writer writes JSON", written);
    ScriptModel again("", "", "");
    fuzzcheck::require(parseScriptModelJson(written, again), "what was read reads again", written);
    fuzzcheck::require(scriptModelToJson(again) == written, "write, read, write is a fixed point", written);

    const std::string lua = scriptModelToLua(model);
    fuzzcheck::require(lua.rfind("scriptId = '", 0) == 0, "the connector text starts with its header");
    return 0;
}
