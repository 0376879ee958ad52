/*
 * Passes the window to QObject as parent, which then deletes the wrapper.
 */
#include "services/QmlViewTypeWrapper.h"

QmlViewTypeWrapper::QmlViewTypeWrapper(QObject* window)
    : QObject(window)
{
}
