/*
 * Implements test doubles that stand in for the agents, loader, prompts, overlay, pointer
 * controller, tray and usage reporter around the agent manager. Tests set fields to steer the
 * answers, then read back what was recorded. Agents, overlay and pointer controllers append to one
 * shared log, so calls on different objects can be compared in order. The loader builds agents
 * from plain text and passes its log on to them.
 */
#include "tests/bridge/agents/AgentDoubles.h"

#include "bridge/hub/QVav.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace agenttest {

int FakeAgent::alive = 0;

FakeAgent::FakeAgent(QString name, QStringList apps, CallLog* log)
    : name_(std::move(name))
    , identifier_(QStringLiteral("com.example.") + name_)
    , apps_(std::move(apps))
    , log_(log)
{
    // QObject cannot be copied, so this constructor and the destructor see every instance and the
    // count stays exact.
    ++alive;
}

FakeAgent::~FakeAgent()
{
    --alive;
}

void FakeAgent::setUserEnabled(bool enabled)
{
    if (enabled == userEnabled_)
        return;
    userEnabled_ = enabled;
    // Emitted after the field is set, so a slot that calls userEnabled() reads the new value.
    Q_EMIT userEnabledChanged(identifier_, enabled);
}

void FakeAgent::setActive(bool active)
{
    // Logged before the comparison below: a repeated setActive(true) adds a second ".on" entry but
    // emits no signal.
    if (log_)
        log_->push_back(name_.toStdString() + (active ? ".on" : ".off"));
    if (active == active_)
        return;
    active_ = active;
    Q_EMIT activeChanged(identifier_, active);
}

bool FakeAgent::appliesTo(const QString& appName, const QString& windowTitle) const
{
    for (const QString& entry : apps_) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        // For "player:Song" the colon is at 6, so the application must equal "player" and the
        // title must contain "Song". Both comparisons are case-sensitive.
        if (colon < 0 ? entry == appName
                      : entry.left(colon) == appName && windowTitle.contains(entry.mid(colon + 1)))
            return true;
    }
    return false;
}

void FakeAgent::connectVavSignals()
{
    // The connection does not depend on activity; active_ is read at each pose, so switching the
    // agent on or off needs no reconnecting. An empty onPose must be skipped, since calling it
    // would throw.
    storeConnection(connect(vav(), &QVav::poseChanged, this, [this](uint64_t, uint pose) {
        if (active_ && onPose)
            onPose(pose);
    }));
}

void FakeAgent::setDeveloperAgent(bool developer)
{
    // An agent that is not functioning keeps its old flag.
    if (functioning_)
        developer_ = developer;
}

std::unique_ptr<IConnectorAgent> FakeLoader::loadConnector(const QByteArray& bytes, const QString& path)
{
    const QString content = QString::fromUtf8(bytes);
    QString id;
    QString name = QStringLiteral("unnamed");
    auto agent = std::make_unique<FakeAgent>(name, QStringList(), log_);
    bool hasId = false;
    for (const QString& line : content.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Splits at the first '=', so a value may itself contain '='. Lines without one are
        // skipped.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("id")) {
            agent->identifier_ = value;
            hasId = true;
        } else if (key == QLatin1String("name")) {
            agent->name_ = value;
        } else if (key == QLatin1String("apps")) {
            // Entries are not trimmed one by one: "a, b" yields " b", which does not match
            // application "b".
            agent->apps_ = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (key == QLatin1String("url")) {
            agent->detailsUrl_ = value;
        } else if (key == QLatin1String("app")) {
            agent->supportedApp_ = value;
        } else if (key == QLatin1String("functioning")) {
            agent->functioning_ = value == QLatin1String("1");
        } else if (key == QLatin1String("mouse")) {
            agent->wantsMouse_ = value == QLatin1String("1");
        }
    }
    // A script that does not load has no identifier.
    if (!hasId)
        agent->identifier_ = QStringLiteral("com.example.") + agent->name_;
    // Must follow the default above, which waits for the whole file because the name may come on a
    // later line. With "name=Broken" and "functioning=0" the identifier first becomes
    // "com.example.Broken", then empty.
    if (!agent->functioning_)
        agent->identifier_.clear();
    agent->filePath_ = path;
    agent->content_ = content;
    return agent;
}

std::unique_ptr<IConnectorAgent> FakeLoader::unloadedConnector(const QString& path, const QString& problem)
{
    // content_ stays empty, which lets a test tell that the file was not read. Unlike a loaded
    // agent with functioning=0, this one keeps its "com.example." identifier.
    auto agent = std::make_unique<FakeAgent>(QFileInfo(path).fileName(), QStringList(), log_);
    agent->functioning_ = false;
    agent->filePath_ = path;
    agent->setProblem(problem);
    return agent;
}

void FakeLoader::removeConnectorSettings(const QString& scriptId)
{
    removedSettings.push_back(scriptId);
}

bool ScriptedPrompts::askQuestion(const QString& text, const QString& acceptLabel)
{
    questions.emplace_back(text, acceptLabel);
    // Runs after the question is recorded and before the answer is taken, so the callback can
    // inspect the question or still queue an answer.
    if (whileAsking)
        whileAsking();
    if (answers.empty())
        return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

void ScriptedPrompts::showCriticalError(const QString& title, const QString& text)
{
    errors.emplace_back(title, text);
}

QString ScriptedPrompts::chooseFile(const QString& caption, const QString&, const QString& filter)
{
    dialogs.push_back(caption + QStringLiteral(" | ") + filter);
    return fileToChoose;
}

void RecordingOverlay::setPointerVisible(bool visible, bool tail)
{
    log_.push_back("overlay.setPointerVisible(" + std::to_string(visible) + "," + std::to_string(tail) + ")");
}

bool RecordingOverlay::setZoomFactor(float factor, bool force)
{
    // QString::number writes 1.5 as "1.5", where std::to_string would give "1.500000"; the flag
    // becomes 1 or 0.
    log_.push_back("overlay.zoom(" + QString::number(factor).toStdString() + "," + std::to_string(force) + ")");
    return true;
}

void RecordingPointerController::setActive(bool active)
{
    active_ = active;
    log_.push_back(name_ + (active ? ".on" : ".off"));
}

void RecordingTray::showNotification(int type, const QString& title, const QString& message, const QString& label,
                                     const QString& userInfo)
{
    notices.push_back(std::to_string(type) + "|" + title.toStdString() + "|" + message.toStdString() + "|" +
                      label.toStdString() + "|" + userInfo.toStdString());
}

void RecordingUsageReporter::reportScriptActiveChanged(const QString& scriptId, bool active)
{
    reports.push_back((active ? "ScriptActive " : "ScriptInactive ") + scriptId.toStdString());
}

void RecordingUsageReporter::reportScriptLoadedChanged(const QString& scriptId, bool loaded)
{
    reports.push_back((loaded ? "ScriptLoaded " : "ScriptUnloaded ") + scriptId.toStdString());
}

} // namespace agenttest
