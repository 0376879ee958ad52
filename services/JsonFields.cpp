#include "services/JsonFields.h"

#include <QJsonArray>

#include <picojson.h>

#include <exception>

namespace {

QJsonValue toQt(const picojson::value& value)
{
    if (value.is<bool>())
        return value.get<bool>();
    if (value.is<double>())
        return value.get<double>();
    if (value.is<std::string>())
        return QString::fromStdString(value.get<std::string>());
    if (value.is<picojson::array>()) {
        QJsonArray array;
        for (const picojson::value& item : value.get<picojson::array>())
            array.append(toQt(item));
        return array;
    }
    if (value.is<picojson::object>()) {
        QJsonObject object;
        for (const auto& member : value.get<picojson::object>())
            object.insert(QString::fromStdString(member.first), toQt(member.second));
        return object;
    }
    return QJsonValue(QJsonValue::Null);
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

QJsonObject parseJsonObject(const QByteArray& text)
{
    // Valid UTF-8 comes back unchanged; anything else would be replaced.
    if (QString::fromUtf8(text).toUtf8() != text)
        return {};
    try {
        picojson::value root;
        std::string error;
        const char* const end = text.constData() + text.size();
        // Nesting is capped by the parser's default depth.
        const char* rest = picojson::parse(root, text.constData(), end, &error);
        if (!error.empty() || !root.is<picojson::object>())
            return {};
        for (; rest != end; ++rest) {
            if (!isJsonSpace(*rest))
                return {};
        }
        return toQt(root).toObject();
    } catch (const std::exception&) {
        // A number out of range (picojson refuses infinities by throwing).
        return {};
    }
}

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
