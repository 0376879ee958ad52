/*
 * Two tables that turn a key code into its name by position alone: the code is the index.
 * Inserting or reordering a name shifts the meaning of those after it, so the order has to follow
 * the codes.
 */
#include "scripting/KeyNames.h"

// "a" is 1, "z" 26, "1" 27, "0" 36 and "f1" 37. A std::array accepts too few initializers and
// fills the rest with null pointers.
const std::array<const char*, kKeyIndexCount + 1> keyboardKeyNames = {
    "null",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10",
    "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20",
    "left_arrow", "right_arrow", "up_arrow", "down_arrow",
    "home", "end", "pageup", "pagedown",
    "backspace", "delete", "space", "tab", "return",
    "backtick", "minus", "equal", "leftbracket", "rightbracket", "backslash",
    "semicolon", "quote", "comma", "period", "forwardslash",
    "left_shift", "right_shift", "left_alt", "right_alt", "left_control", "right_control",
    "left_command", "right_command", "left_win", "right_win", "function",
    "capslock",
    "volume_up", "volume_down", "mute", "media_next", "media_previous", "media_stop",
    "media_play_pause",
    "escape",
    "keys_count",
};

// Numbered apart from the keyboard table: "mute" is 1 here.
const std::array<const char*, kMediaKeyCount + 1> mediaKeyNames = {
    "null", "mute", "volume_down", "volume_up", "play_pause", "next", "previous", "keys_count",
};
