/*
 * Defines the logging category used for the writer's debug messages.
 */
#include "datacollection/DataCollectionLog.h"

Q_LOGGING_CATEGORY(vezDataCollection, "vez.datacollection")
