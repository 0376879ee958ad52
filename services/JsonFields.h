#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

// One named field of a JSON object at a time. Both return false, without
// calling `fn`, when the object is empty or has no member `key`; a member
// whose value is null counts as present.

bool withJsonValue(const QJsonObject& object, const QString& key, std::function<void(const QJsonValue&)> fn);

// `fn` sees the member as an object: an empty one when it is not an object.
bool withJsonObject(const QJsonObject& object, const QString& key, std::function<void(const QJsonObject&)> fn);
