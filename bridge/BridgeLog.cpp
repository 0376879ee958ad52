/*
 * Defines the logging category the bridge code writes its warnings to.
 */
#include "bridge/BridgeLog.h"

Q_LOGGING_CATEGORY(vezBridge, "vez.bridge")
