#pragma once

#include <lua.hpp>

#include <cstddef>
#include <string>

// Library functions whose one call can run for a long time inside C, where
// the interpreter's count hook never looks at the clock, replaced by versions
// that keep to the running entry's time budget (ScriptBudget.h) and otherwise
// behave as the standard ones do.

// string.find, string.match, string.gmatch, string.gsub and string.rep in the
// table at `stringTable` (the strings' metatable shares it).
void replaceStringFunctions(lua_State* L, int stringTable);

// table.sort in the table at `tableTable`.
void replaceTableSort(lua_State* L, int tableTable);

// Parses a text chunk (never a binary one) in pieces, looking at the budget
// between them. Returns lua_load's status with the function or the message
// on the stack.
int loadTextChunk(lua_State* L, const char* text, std::size_t size, const char* chunkName);

// A load() for scripts: text chunks only, parsed under the budget; a reader
// function is read the standard way (its own code is under the hook).
int budgetedLoad(lua_State* L);
