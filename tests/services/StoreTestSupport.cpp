/*
 * Gives each test program a settings store of its own and fills it with predictable data.
 * freshSettings() moves the store into a temporary directory on its first call, then empties it on
 * each call. writePairedArmbandsFile() asks QSettings for the path, so the directory and names
 * must be in place first, and it bypasses QSettings by writing the text directly.
 */
#include "tests/services/StoreTestSupport.h"

#include "services/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

namespace storetest {

void setNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vav Store Test Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Store Test"));
}

void freshSettings()
{
    // Removed when the test program ends; children inherit the variable.
    static QTemporaryDir root;
    static const bool prepared = [] {
        qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
        setNames();
        return true;
    }();
    (void)prepared;
    // Clearing comes first, so that the reread sees an empty store.
    QSettings().clear();
    Preferences::instance().reread();
}

std::uint64_t pairedMac(int i, int count)
{
    // With count 3 the offsets are 39, 26 and 13, giving 10995116277799, ...786 and ...773: later
    // pairings get smaller numbers, still of equal length.
    return 0x0A0000000000u + std::uint64_t(count - i) * 13u;
}

void writePairedArmbandsFile(int count)
{
    QByteArray text = "[General]\napplicationVersion=1.0.1\npairedOrvsNextOrder=" + QByteArray::number(count) +
                      "\nshouldShowNewSyncWarning=false\n\n[pairedOrvs]\n";
    for (int i = 0; i < count; ++i) {
        // In the INI format a backslash separates a subgroup from its key.
        const QByteArray prefix = QByteArray::number(qulonglong(pairedMac(i, count))) + "\\";
        text += prefix + "attached=" + (i % 2 == 0 ? "true" : "false") + "\n";
        text += prefix + "firmwareVersion=1.5." + QByteArray::number(i % 1000) + ".7\n";
        if (i % 5 == 0)
            text += prefix + "hideOverlayWhenLocked=false\n";
        text += prefix + "name=Vav " + QByteArray::number(i) + "\n";
        text += prefix + "order=" + QByteArray::number(i) + "\n";
        if (i % 3 == 0)
            text += prefix + "showVavGestures=false\n";
    }
    const QString path = QSettings().fileName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace storetest
