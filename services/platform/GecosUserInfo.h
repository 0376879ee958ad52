#pragma once

#include "services/IUserInfo.h"

#include <QByteArray>

// The user's display name from the GECOS field of the password database
// entry of the real user id.
class GecosUserInfo : public IUserInfo {
public:
    QString displayName() const override;
};

// The full-name part of a GECOS field: the text up to the first "," (the
// other comma-separated parts are room, phones and other data), with white
// space trimmed. A field that is empty or starts with "," (Debian's default
// ",,,") gives "". Read as UTF-8.
QString displayNameFromGecos(const QByteArray& gecos);
