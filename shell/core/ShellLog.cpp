/*
 * Defines the logging category that Qt filter rules address as "vez.shell".
 */
#include "shell/core/ShellLog.h"

Q_LOGGING_CATEGORY(vezShell, "vez.shell")
