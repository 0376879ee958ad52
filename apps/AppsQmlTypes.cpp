/*
 * Makes two gesture classes known to QML as types it can name but not create, then registers the
 * provider again under a second name that QML can create; AppListModel registers itself.
 */
#include "apps/AppsQmlTypes.h"

#include "apps/AppListModel.h"

#include "apps/gestures/AdvancedGestureInformer.h"
#include "apps/gestures/AdvancedGestureProvider.h"

#include <QtQml>

void registerAppsQmlTypes()
{
    const QString reason = QStringLiteral("This type cannot be instantiated in QML.");
    qmlRegisterUncreatableType<AdvancedGestureInformer>("com.virovov.qml", 1, 0, "AdvancedGestureInformer", reason);
    qmlRegisterUncreatableType<AdvancedGestureProvider>("com.virovov.qml", 1, 0, "AdvancedGestureProvider", reason);
    qmlRegisterType<AdvancedGestureProvider>("com.virovov.qml", 1, 0, "AdvancedGestureType");
    AppListModel::registerQmlType();
}
