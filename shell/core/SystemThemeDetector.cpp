/*
 * Passes the parent to QObject, which then deletes the detector with it.
 */
#include "shell/core/SystemThemeDetector.h"

SystemThemeDetector::SystemThemeDetector(QObject* parent)
    : QObject(parent)
{
}
