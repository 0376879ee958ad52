#pragma once

#include <QObject>

// Whether the desktop uses a dark theme, for the tray icon's colours. This
// platform offers nothing to detect: the theme counts as light and never
// changes.
class SystemThemeDetector : public QObject {
    Q_OBJECT

public:
    explicit SystemThemeDetector(QObject* parent = nullptr);

    bool isDark() const { return isDark_; }

Q_SIGNALS:
    void themeChanged(bool isDark);

private:
    bool isDark_ = false;
};
