/*
 * Defines the logging category that the apps' warnings are written to.
 */
#include "apps/AppsLog.h"

Q_LOGGING_CATEGORY(vezApps, "vez.apps")
