#pragma once

#include "services/IUserInfo.h"

#include <utility>

// A user whose display name a test chooses.
class FixedUserInfo : public IUserInfo {
public:
    explicit FixedUserInfo(QString name = QString())
        : name(std::move(name))
    {
    }

    QString displayName() const override { return name; }

    QString name;
};
