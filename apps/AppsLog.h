#pragma once

#include <QLoggingCategory>

// Diagnostics of the built-in apps and their overlays ("vez.apps").
Q_DECLARE_LOGGING_CATEGORY(vezApps)
