#pragma once

#include <QLoggingCategory>

// Diagnostics of the connector script host ("vez.scripting").
Q_DECLARE_LOGGING_CATEGORY(vezScripting)
