/*
 * Defines the logging category that scripting sources print through, in one place.
 */
#include "scripting/ScriptingLog.h"

Q_LOGGING_CATEGORY(vezScripting, "vez.scripting")
