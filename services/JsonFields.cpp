#include "services/JsonFields.h"

bool withJsonValue(const QJsonObject& object, const QString& key, std::function<void(const QJsonValue&)> fn)
{
    if (object.isEmpty())
        return false;
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return false;
    if (fn)
        fn(value);
    return true;
}

bool withJsonObject(const QJsonObject& object, const QString& key, std::function<void(const QJsonObject&)> fn)
{
    return withJsonValue(object, key, [&fn](const QJsonValue& value) {
        if (fn)
            fn(value.toObject());
    });
}
