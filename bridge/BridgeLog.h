#pragma once

#include <QLoggingCategory>

// Diagnostics of the device bridge and its platform adapters ("vez.bridge").
Q_DECLARE_LOGGING_CATEGORY(vezBridge)
