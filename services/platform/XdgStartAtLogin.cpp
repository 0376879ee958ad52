/*
 * Turns start at login on by writing a desktop entry whose Exec line names the program, and off by
 * deleting that entry. The state is not kept in memory: a query parses the file again and compares
 * the decoded Exec argument with the program's own quoted path. Encoding has two layers, first the
 * quoting of the Exec argument and then the escapes of the value; decoding undoes them in the
 * opposite order, so a change to one direction needs the matching change in the other.
 */
#include "services/platform/XdgStartAtLogin.h"

#include "services/ShellLog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <utility>

namespace {

const char kEntryName[] = "vez-urezora.desktop";

QString configHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty())
        return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

// The value escapes of the Desktop Entry format, applied after the Exec ones.
QString escapeValue(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    // A leading space would be taken for the separator after "=".
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QLatin1String("\\s"));
    return out;
}

// False for an unknown escape or a lone backslash at the end; `out` then holds only the part
// decoded so far.
bool unescapeValue(const QString& text, QString& out)
{
    out.clear();
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\')) {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i].unicode()) {
        case '\\': out += QLatin1Char('\\'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 's': out += QLatin1Char(' '); break;
        default: return false;
        }
    }
    return true;
}

bool reservedInQuotes(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

// `found` means that the file could be opened, even if it has no main group; a key that is absent
// leaves its string empty.
struct Entry {
    bool found = false;
    QString exec;
    QString hidden;
};

// The keys of group [Desktop Entry] that matter here; later groups and
// localised keys are skipped.
Entry readEntry(const QString& path)
{
    Entry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entry;
    entry.found = true;
    QTextStream in(&file);
    // Matches the toUtf8() of the writer, so that a non-ASCII path compares equal whatever the
    // locale.
    in.setCodec("UTF-8");
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            inMainGroup = trimmed == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // Taken from the untrimmed line: trailing spaces stay in Exec, where text after the
        // closing quote makes the decoder refuse the value. When a key is repeated, the last one
        // wins.
        QString value = line.mid(equals + 1);
        while (value.startsWith(QLatin1Char(' ')) || value.startsWith(QLatin1Char('\t')))
            value.remove(0, 1);
        if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value.trimmed();
    }
    return entry;
}

} // namespace

XdgStartAtLogin::XdgStartAtLogin(QString executablePath)
    : executablePath_(std::move(executablePath))
{
}

QString XdgStartAtLogin::entryPath() const
{
    return configHome() + QStringLiteral("/autostart/") + QLatin1String(kEntryName);
}

// The path is put between quotes without any escaping; execValue adds that for the file, and
// startAtLoginEnabled compares this plain form.
QString XdgStartAtLogin::quotedExecutablePath() const
{
    const QString path = executablePath_.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath_;
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

// Strips the outer quotes, escapes what is inside and quotes again. For a$b the first layer gives
// "a\$b" and escapeValue then doubles the backslash, so the file holds "a\\$b"; a backslash in the
// path ends up as four. 50% becomes "50%%".
QString XdgStartAtLogin::execValue(const QString& quotedArgument)
{
    QString inner = quotedArgument;
    if (inner.size() >= 2 && inner.startsWith(QLatin1Char('"')) && inner.endsWith(QLatin1Char('"')))
        inner = inner.mid(1, inner.size() - 2);
    QString exec = QStringLiteral("\"");
    for (const QChar c : inner) {
        if (reservedInQuotes(c))
            exec += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            exec += QLatin1Char('%');
        exec += c;
    }
    exec += QLatin1Char('"');
    return escapeValue(exec);
}

// Refuses whatever execValue would not produce inside the quotes, rather than guessing at its
// meaning: "a\\$b" gives back "a$b", while "a" "b" fails at the second quote and "a %f" at the
// field code.
QString XdgStartAtLogin::quotedArgumentOfExec(const QString& value)
{
    QString exec;
    if (!unescapeValue(value, exec))
        return QString();
    if (exec.size() < 2 || !exec.startsWith(QLatin1Char('"')) || !exec.endsWith(QLatin1Char('"')))
        return QString();
    QString inner;
    // Index of the closing quote. An escape must be complete before it: in "a\" the backslash
    // would take the closing quote as its partner, so the value is refused.
    const int end = exec.size() - 1;
    for (int i = 1; i < end; ++i) {
        const QChar c = exec[i];
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= end || !reservedInQuotes(exec[i + 1]))
                return QString();
            inner += exec[++i];
        } else if (c == QLatin1Char('%')) {
            if (i + 1 >= end || exec[i + 1] != QLatin1Char('%'))
                return QString(); // a field code: not a plain path
            inner += c;
            ++i;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')) {
            return QString(); // unescaped: a second argument or shell syntax
        } else {
            inner += c;
        }
    }
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// An entry that starts a program at another path counts as off, as does one without an Exec value,
// which decodes to an empty string.
bool XdgStartAtLogin::startAtLoginEnabled() const
{
    const Entry entry = readEntry(entryPath());
    if (!entry.found || entry.hidden == QLatin1String("true"))
        return false;
    const QString quoted = quotedArgumentOfExec(entry.exec);
    return !quoted.isEmpty() && quoted == quotedExecutablePath();
}

// Failures are only logged; a caller learns the real state from startAtLoginEnabled. Turning it
// off when no entry exists does nothing.
void XdgStartAtLogin::setStartAtLogin(bool on)
{
    const QString path = entryPath();
    if (!on) {
        if (QFile::exists(path) && !QFile::remove(path))
            qCDebug(vezShell) << "Unable to remove the autostart entry" << path;
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        qCDebug(vezShell) << "Unable to create the autostart folder" << folder;
        return;
    }
    // Writes to a temporary file that replaces the entry on commit(), so a failed write leaves the
    // earlier entry as it was. An error in write() also makes commit() fail, which is why only the
    // latter is checked.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(vezShell) << "Unable to write the autostart entry" << path << file.errorString();
        return;
    }
    // The whole entry is replaced, so a Hidden=true left in the old one goes away and cannot keep
    // the new entry off.
    QByteArray text = "[Desktop Entry]\nType=Application\nName=Vez Urezora\nExec=";
    text += execValue(quotedExecutablePath()).toUtf8();
    text += "\n";
    file.write(text);
    if (!file.commit())
        qCDebug(vezShell) << "Unable to write the autostart entry" << path << file.errorString();
}
