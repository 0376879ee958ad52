#pragma once

#include "scripting/ScriptOutputCallback.h"

#include <cstdint>
#include <string>
#include <unordered_map>

// Names of values as connectors, the keyboard mapper's files and usage reports
// spell them. Exact and case-sensitive: they are part of those formats.
std::string poseVocabularyName(std::uint32_t pose); // "unknown" for unlisted values
std::string vibrationTypeName(std::uint32_t type);  // "none" for unlisted values
std::string unlockTypeName(std::uint32_t type);
std::string mediaKeyName(std::uint32_t key);
std::string mouseButtonName(std::uint32_t button);
std::string mouseEdgeName(std::uint32_t edge);
std::string keyboardKeyName(std::uint32_t key);
std::string keyboardEdgeName(std::uint32_t edge);
std::string keyboardModifierName(std::uint32_t modifier);
std::string midiMessageTypeName(std::uint32_t type);
std::string mscCommandFormatName(std::uint32_t format);
std::string mscCommandName(std::uint32_t command);
std::string mmcCommandName(std::uint32_t command);
// Unlisted values give "" above unless noted.

// The pose as printed everywhere else: "<invalid>" for unlisted values.
std::string poseName(std::uint32_t pose);

// Name to value. An unknown name gives one line "<what>: <name>" on `output`
// and the table's default (65535 for poses, 0 otherwise); never an exception.
// Built on first use on the main thread and never changed after.
class ScriptVocabulary {
public:
    static const ScriptVocabulary& instance();

    std::uint32_t poseFromString(const std::string& name, const ScriptOutputCallback& output) const;
    std::uint32_t vibrationTypeFromString(const std::string& name, const ScriptOutputCallback& output) const;
    std::uint32_t unlockTypeFromString(const std::string& name, const ScriptOutputCallback& output) const;
    std::uint32_t mediaKeyFromString(const std::string& name, const ScriptOutputCallback& output) const;
    std::uint32_t mouseButtonFromString(const std::string& name, const ScriptOutputCallback& output) const;
    std::uint32_t mouseEdgeFromString(const std::string& name, const ScriptOutputCallback& output) const;
    std::uint32_t keyboardKeyFromString(const std::string& name, const ScriptOutputCallback& output) const;
    std::uint32_t keyboardEdgeFromString(const std::string& name, const ScriptOutputCallback& output) const;
    std::uint32_t keyboardModifierFromString(const std::string& name, const ScriptOutputCallback& output) const;

    ScriptVocabulary(const ScriptVocabulary&) = delete;
    ScriptVocabulary& operator=(const ScriptVocabulary&) = delete;

private:
    using NameMap = std::unordered_map<std::string, std::uint32_t>;

    ScriptVocabulary();

    NameMap poses_;
    NameMap vibrationTypes_;
    NameMap unlockTypes_;
    NameMap mediaKeys_;
    NameMap mouseButtons_;
    NameMap mouseEdges_;
    NameMap keyboardKeys_;
    NameMap keyboardEdges_;
    NameMap keyboardModifiers_;
    // Not read on this platform (scripts' MIDI functions refuse), kept so the
    // vocabulary stays complete.
    NameMap midiMessageTypes_;
    NameMap mscCommandFormats_;
    NameMap mscCommands_;
    NameMap mmcCommands_;
};
