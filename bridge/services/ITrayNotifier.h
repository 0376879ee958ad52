#pragma once

#include <QString>

// The tray's notification balloon as the control routing uses it; the shell's
// tray icon implements it. `type` and `userInfo` come back to the shell when
// the user clicks the notification; `label` is not shown.
class ITrayNotifier {
public:
    virtual ~ITrayNotifier() = default;
    virtual void showNotification(int type, const QString& title, const QString& message, const QString& label,
                                  const QString& userInfo) = 0;
};
