/*
 * Makes the window the wrapper's QObject parent, so destroying it deletes the wrapper.
 */
#include "shell/core/QmlViewTypeWrapper.h"

QmlViewTypeWrapper::QmlViewTypeWrapper(QObject* window)
    : QObject(window)
{
}
