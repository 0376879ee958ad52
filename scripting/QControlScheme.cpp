/*
 * Gives fixed, inert answers for a connector, with the file path as its only state: setFilePath
 * stores it, and name and filePath read it back.
 */
#include "scripting/QControlScheme.h"

#include <QFileInfo>

QControlScheme::QControlScheme(QObject* parent)
    : IConnectorAgent(parent)
{
}

QString QControlScheme::name() const
{
    // Worked out on each call, so it follows setFilePath: "/a/b.lua" gives "b.lua", and an empty
    // path gives an empty name.
    return QFileInfo(filePath_).fileName();
}

QString QControlScheme::identifier() const
{
    return QString();
}

QString QControlScheme::filePath() const
{
    return filePath_;
}

QString QControlScheme::detailsUrl() const
{
    return QString();
}

QString QControlScheme::supportedApplicationName() const
{
    return QString();
}

bool QControlScheme::functioning() const
{
    return false;
}

bool QControlScheme::developerAgent() const
{
    return false;
}

bool QControlScheme::scriptAgent() const
{
    return true;
}

// The request is dropped: nothing is stored and no signal is emitted, so userEnabled stays false
// afterwards. setActive and isActive pair up the same way.
void QControlScheme::setUserEnabled(bool) {}

bool QControlScheme::userEnabled() const
{
    return false;
}

void QControlScheme::setActive(bool) {}

bool QControlScheme::isActive() const
{
    return false;
}

bool QControlScheme::wantsMousePointer() const
{
    return false;
}

QString QControlScheme::iconSource() const
{
    return QString();
}

QString QControlScheme::inactiveIconSource() const
{
    return QString();
}

bool QControlScheme::hasOpenAction() const
{
    return false;
}

void QControlScheme::doOpenAction() {}

bool QControlScheme::appliesTo(const QString&, const QString&) const
{
    return false;
}

void QControlScheme::setFilePath(const QString& path)
{
    filePath_ = path;
}

void QControlScheme::setDeveloperAgent(bool) {}
