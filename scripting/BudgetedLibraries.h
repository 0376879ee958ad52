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

// Makes each C function without upvalues in the table at `table` (only those
// named in `names` when given, a null-ended list) look at the budget before it
// runs. The count hook sees one instruction for a call however long the call
// is, so a loop of costly calls (a full collection, a copy of a long string or
// table) would otherwise run on for a thousand instructions past the deadline.
void guardLibraryFunctions(lua_State* L, int table, const char* const* names = nullptr);

// Parses a text chunk (never a binary one) in pieces, looking at the budget
// between them. Returns lua_load's status with the function or the message
// on the stack.
int loadTextChunk(lua_State* L, const char* text, std::size_t size, const char* chunkName);

// A load() for scripts: text chunks only, parsed under the budget; a reader
// function is read the standard way (its own code is under the hook).
int budgetedLoad(lua_State* L);
