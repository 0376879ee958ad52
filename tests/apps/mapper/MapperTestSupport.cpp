/*
 * Gives the mapper tests a settings store of their own and an app that reports to recorders;
 * resetMapperSettings must run before the stored text is read or written, since a default
 * QSettings finds its place through the application's names.
 */
#include "tests/apps/mapper/MapperTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace mappertest {

void RecordingInstallOffer::offerInstall(const QString& path)
{
    paths << path;
    QFile file(path);
    // A failed open stores a marker, keeping one entry per path.
    contentsWhenOffered.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
}

void resetMapperSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VezUrezoraTests"));
    QCoreApplication::setApplicationName(QStringLiteral("mapper-test"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    QSettings().clear();
}

QString storedModelText()
{
    return QSettings().value(QStringLiteral("KeyboardMapperState/KeyboardMapperScriptModel")).toString();
}

void storeModelText(const std::string& text)
{
    QSettings().setValue(QStringLiteral("KeyboardMapperState/KeyboardMapperScriptModel"),
                         QString::fromStdString(text));
}

MapperAppFixture::MapperAppFixture(const KeyboardMapperCollaborators& collaborators, VezUrezoraUsageReporter* usage)
{
    KeyboardMapperApp::Services services;
    services.installOffer = &offer;
    services.messages = &messages;
    services.exportDirectory = exportDir.path() + QStringLiteral("/keyboard_mapper/");
    // The app is declared last, so it is destroyed before the recorders that services points to.
    app = std::make_unique<KeyboardMapperApp>(collaborators, usage, services);
}

} // namespace mappertest
