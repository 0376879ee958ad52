#include "scripting/ControlSchemeFactory.h"

#include "scripting/ConnectorScript.h"
#include "scripting/QFunctionalControlScheme.h"
#include "services/IConsoleLineSink.h"

#include <QByteArray>
#include <QFileDevice>
#include <QFileInfo>

namespace {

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
    if (console) {
        toConsole = [console](const std::string& line) {
            console->appendLine(QByteArray(line.data(), static_cast<int>(line.size())));
        };
    }
    std::unique_ptr<ConnectorScript> script = createConnectorScript(
        bytes, name, systemOverlay, systemMouse, presentationPointer, mousePointer, toConsole, toConsole, limits);
    if (!script)
        return std::make_unique<QControlScheme>();
    return std::make_unique<QFunctionalControlScheme>(std::move(script), defaultEnabled, orvs);
}

std::unique_ptr<QControlScheme> createControlScheme(const QString& text, const QString& name,
                                                    IConsoleLineSink* console, ISystemOverlay* systemOverlay,
                                                    ISystemMouse* systemMouse, IPointerController* presentationPointer,
                                                    IPointerController* mousePointer, bool defaultEnabled,
                                                    ActiveOrvs* orvs)
{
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
    const QFileInfo info(path);
    std::unique_ptr<QControlScheme> scheme =
        createControlSchemeFromBytes(bytes.toStdString(), info.fileName().toUtf8().toStdString(), console,
                                     systemOverlay, systemMouse, presentationPointer, mousePointer, true, orvs, limits);
    scheme->setFilePath(info.filePath());
    return scheme;
}

std::unique_ptr<QControlScheme> loadControlSchemeFile(QIODevice& file, IConsoleLineSink* console,
                                                      ISystemOverlay* systemOverlay, ISystemMouse* systemMouse,
                                                      IPointerController* presentationPointer,
                                                      IPointerController* mousePointer, ActiveOrvs* orvs,
                                                      const ScriptLimits& limits)
{
    const auto* fileDevice = qobject_cast<QFileDevice*>(&file);
    return loadControlSchemeBytes(file.readAll(), fileDevice ? fileDevice->fileName() : QString(), console,
                                  systemOverlay, systemMouse, presentationPointer, mousePointer, orvs, limits);
}
