/*
 * Passes the parent to QObject; isDark_ keeps its initial value, false.
 */
#include "services/SystemThemeDetector.h"

SystemThemeDetector::SystemThemeDetector(QObject* parent)
    : QObject(parent)
{
}
