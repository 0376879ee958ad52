#pragma once

#include <QLoggingCategory>

// Debug lines of the shell's services ("vez.shell").
Q_DECLARE_LOGGING_CATEGORY(vezShell)
