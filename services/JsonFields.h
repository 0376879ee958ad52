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

// The object that `text` (JSON from outside the program) holds; an empty one
// when it is not valid UTF-8, not valid JSON (a number such as "01", "1." or
// "-.5" included, anywhere in the text), nested deeper than 100 levels or not
// an object. A member an object repeats takes the last value. Reads
// through picojson: Qt 5.15's parser leaks the earlier value of a repeated
// member, and such a document may be read again and again (a drive polled
// while it stays plugged in).
QJsonObject parseJsonObject(const QByteArray& text);
