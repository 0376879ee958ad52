#pragma once

// For the targets that read JSON through Qt: Qt 5.15's JSON parser loses the
// earlier value of a key that an object repeats ({"a":{"b":1},"a":{}}), a
// leak inside Qt Core that any input may trigger. Its frames carry no names
// to match more narrowly, so leaks that pass through Qt Core are not
// reported in these targets; their reads and writes are still checked.
// Include this in one file of a target only.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so.5\n";
}
