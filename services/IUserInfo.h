#pragma once

#include <QString>

// What the operating system knows about the user running the program. The
// Linux layer reads the password database; tests give a double.
class IUserInfo {
public:
    virtual ~IUserInfo() = default;

    // The user's full name as the system shows it; "" when none is set.
    virtual QString displayName() const = 0;
};
