/*
 * Defines the Qt logging category vezUsage, filtered under the name "vez.usage".
 */
#include "usage/UsageLog.h"

Q_LOGGING_CATEGORY(vezUsage, "vez.usage")
