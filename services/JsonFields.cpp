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

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The characters the parser takes into a number before it converts it.
bool isNumberCharacter(char c)
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether [at, end) is one number as RFC 8259 writes it:
// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool isRfcNumber(const char* at, const char* end)
{
    if (at != end && *at == '-')
        ++at;
    if (at == end || !isDigit(*at))
        return false;
    if (*at++ == '0') {
        if (at != end && isDigit(*at))
            return false;
    } else {
        while (at != end && isDigit(*at))
            ++at;
    }
    if (at != end && *at == '.') {
        if (++at == end || !isDigit(*at))
            return false;
        while (at != end && isDigit(*at))
            ++at;
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at != end && (*at == '+' || *at == '-'))
            ++at;
        if (at == end || !isDigit(*at))
            return false;
        while (at != end && isDigit(*at))
            ++at;
    }
    return at == end;
}

// Whether every number outside the strings of `text` keeps RFC 8259's
// grammar. The parser converts whatever run of number characters it meets
// with strtod, which takes "01", "1." or "-.5" as well; the structure is
// left to the parser.
bool numbersAreStrict(const QByteArray& text)
{
    const char* at = text.constData();
    const char* const end = at + text.size();
    while (at != end) {
        if (*at == '"') {
            // To the closing quote; an escape's second character never ends the string.
            for (++at; at != end && *at != '"'; ++at) {
                if (*at == '\\' && ++at == end)
                    break;
            }
            if (at != end)
                ++at;
        } else if (isDigit(*at) || *at == '-') {
            const char* const start = at;
            while (at != end && isNumberCharacter(*at))
                ++at;
            if (!isRfcNumber(start, at))
                return false;
        } else {
            ++at;
        }
    }
    return true;
}

} // namespace

QJsonObject parseJsonObject(const QByteArray& text)
{
    // Valid UTF-8 comes back unchanged; anything else would be replaced.
    if (QString::fromUtf8(text).toUtf8() != text)
        return {};
    if (!numbersAreStrict(text))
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
