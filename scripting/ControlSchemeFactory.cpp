/*
 * Builds control schemes from connector text, bytes, or an open file. Each entry point narrows its
 * input to bytes and a name and ends in createControlSchemeFromBytes, which wires the console
 * callbacks, loads the script and wraps it in a QFunctionalControlScheme. A script that fails with
 * a LuaError still yields a scheme, an inert one carrying the reason, so callers need no null
 * check.
 */
#include "scripting/ControlSchemeFactory.h"

#include "scripting/ConnectorScript.h"
#include "scripting/QFunctionalControlScheme.h"
#include "services/IConsoleLineSink.h"

#include <QByteArray>
#include <QFileDevice>
#include <QFileInfo>

#include <memory>

namespace {

// The three bytes of the UTF-8 mark; the removal further down relies on that length.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

} // namespace

std::unique_ptr<QControlScheme> createControlSchemeFromBytes(const std::string& bytes, const std::string& name,
                                                             IConsoleLineSink* console, ISystemOverlay* systemOverlay,
                                                             ISystemMouse* systemMouse,
                                                             IPointerController* presentationPointer,
                                                             IPointerController* mousePointer, bool defaultEnabled,
                                                             ActiveOrvs* orvs, const ScriptLimits& limits)
{
    ScriptOutputCallback toConsole;
    // With no console the callback stays empty, which the error path tests before calling it.
    if (console) {
        // Captures the bare pointer, and the script keeps this callback, so the console must
        // outlive the scheme. The size is passed along, so a line with a zero byte inside is not
        // cut there.
        toConsole = [console](const std::string& line) {
            console->appendLine(QByteArray(line.data(), static_cast<int>(line.size())));
        };
    }
    // A script that does not load says why in one line, which its row shows
    // too (the console shows only in developer mode). The script keeps its
    // error callback, so what that holds must outlive this call.
    auto loadError = std::make_shared<std::string>();
    // Each error replaces the last. At load time there is exactly one; errors from later callbacks
    // also land here, but the text is only read below, when loading failed.
    ScriptOutputCallback errors = [loadError, toConsole](const std::string& line) {
        *loadError = line;
        if (toConsole)
            toConsole(line);
    };
    // Only script errors come back as null; other exceptions, such as running out of memory, pass
    // to the caller.
    std::unique_ptr<ConnectorScript> script = createConnectorScript(
        bytes, name, systemOverlay, systemMouse, presentationPointer, mousePointer, toConsole, errors, limits);
    if (!script) {
        auto scheme = std::make_unique<QControlScheme>();
        // A script without an id, for example, gives "Not working: Script does not set scriptId
        // global."
        scheme->setProblem(QStringLiteral("Not working: ") +
                           QString::fromUtf8(loadError->data(), int(loadError->size())));
        return scheme;
    }
    // The scheme takes over the script, and with it the interpreter and both callbacks.
    return std::make_unique<QFunctionalControlScheme>(std::move(script), defaultEnabled, orvs);
}

std::unique_ptr<QControlScheme> createControlScheme(const QString& text, const QString& name,
                                                    IConsoleLineSink* console, ISystemOverlay* systemOverlay,
                                                    ISystemMouse* systemMouse, IPointerController* presentationPointer,
                                                    IPointerController* mousePointer, bool defaultEnabled,
                                                    ActiveOrvs* orvs)
{
    // Uses the default limits and sets no file path. Text and name become UTF-8, the encoding in
    // which load errors are read back.
    return createControlSchemeFromBytes(text.toUtf8().toStdString(), name.toUtf8().toStdString(), console,
                                        systemOverlay, systemMouse, presentationPointer, mousePointer, defaultEnabled,
                                        orvs);
}

std::unique_ptr<QControlScheme> loadControlSchemeBytes(QByteArray bytes, const QString& path,
                                                       IConsoleLineSink* console, ISystemOverlay* systemOverlay,
                                                       ISystemMouse* systemMouse,
                                                       IPointerController* presentationPointer,
                                                       IPointerController* mousePointer, ActiveOrvs* orvs,
                                                       const ScriptLimits& limits)
{
    // The interpreter's own file loader skips a byte-order mark; its buffer
    // loader, which this goes through, does not.
    if (bytes.startsWith(kByteOrderMark))
        bytes.remove(0, 3);
    // Used only to take the path apart: "scripts/a.lua" names the script "a.lua", which is also
    // its title when it sets none, while filePath keeps the whole text.
    const QFileInfo info(path);
    std::unique_ptr<QControlScheme> scheme =
        createControlSchemeFromBytes(bytes.toStdString(), info.fileName().toUtf8().toStdString(), console,
                                     systemOverlay, systemMouse, presentationPointer, mousePointer, true, orvs, limits);
    // Set on the inert scheme too, so a connector that failed to load can still be traced to its
    // file.
    scheme->setFilePath(info.filePath());
    return scheme;
}

std::unique_ptr<QControlScheme> loadControlSchemeFile(QIODevice& file, IConsoleLineSink* console,
                                                      ISystemOverlay* systemOverlay, ISystemMouse* systemMouse,
                                                      IPointerController* presentationPointer,
                                                      IPointerController* mousePointer, ActiveOrvs* orvs,
                                                      const ScriptLimits& limits)
{
    // A device that is not a file, such as a memory buffer, has no path; the script name and
    // filePath are then empty.
    const auto* fileDevice = qobject_cast<QFileDevice*>(&file);
    // The device must already be open for reading and at its start, as readAll takes what follows
    // the current position. It reports no error of its own: a failed read just gives fewer bytes
    // or none.
    return loadControlSchemeBytes(file.readAll(), fileDevice ? fileDevice->fileName() : QString(), console,
                                  systemOverlay, systemMouse, presentationPointer, mousePointer, orvs, limits);
}
