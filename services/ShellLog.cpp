/*
 * Defines the vezShell category once, for files that include its declaration.
 */
#include "services/ShellLog.h"

Q_LOGGING_CATEGORY(vezShell, "vez.shell")
