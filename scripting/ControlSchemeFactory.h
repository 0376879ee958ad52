#pragma once

#include "scripting/ScriptLimits.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

class ActiveOrvs;
class IConsoleLineSink;
class IPointerController;
class ISystemMouse;
class ISystemOverlay;
class QControlScheme;
class QIODevice;

// A scheme for connector text: a QFunctionalControlScheme when the script
// loads, else an inert QControlScheme (the reason is then on the console).
// The script's output and errors go to `console` as lines; it may be null.
// The collaborators are not owned and must outlive the scheme; any may be
// null (the script functions that need one then do nothing). `orvs`: whose
// preferred armband to follow; null for the process's.
std::unique_ptr<QControlScheme> createControlScheme(const QString& text, const QString& name,
                                                    IConsoleLineSink* console, ISystemOverlay* systemOverlay,
                                                    ISystemMouse* systemMouse, IPointerController* presentationPointer,
                                                    IPointerController* mousePointer, bool defaultEnabled,
                                                    ActiveOrvs* orvs = nullptr);
// The same for text as bytes, passed to the interpreter unchanged.
std::unique_ptr<QControlScheme> createControlSchemeFromBytes(const std::string& bytes, const std::string& name,
                                                             IConsoleLineSink* console, ISystemOverlay* systemOverlay,
                                                             ISystemMouse* systemMouse,
                                                             IPointerController* presentationPointer,
                                                             IPointerController* mousePointer, bool defaultEnabled,
                                                             ActiveOrvs* orvs = nullptr,
                                                             const ScriptLimits& limits = ScriptLimits());

// A connector file's bytes, read from `path`. They go to the interpreter as
// they are, except a leading UTF-8 byte-order mark, which is dropped. The
// script is named after the file (its name without folders) and is
// user-enabled unless the settings say otherwise; the scheme's filePath is
// `path`.
std::unique_ptr<QControlScheme> loadControlSchemeBytes(QByteArray bytes, const QString& path,
                                                       IConsoleLineSink* console, ISystemOverlay* systemOverlay,
                                                       ISystemMouse* systemMouse,
                                                       IPointerController* presentationPointer,
                                                       IPointerController* mousePointer, ActiveOrvs* orvs = nullptr,
                                                       const ScriptLimits& limits = ScriptLimits());

// Reads the whole open file and loads it as loadControlSchemeBytes does, with
// the file's path.
std::unique_ptr<QControlScheme> loadControlSchemeFile(QIODevice& file, IConsoleLineSink* console,
                                                      ISystemOverlay* systemOverlay, ISystemMouse* systemMouse,
                                                      IPointerController* presentationPointer,
                                                      IPointerController* mousePointer, ActiveOrvs* orvs = nullptr,
                                                      const ScriptLimits& limits = ScriptLimits());
