/*
 * Turns the key words sent by the QML into echoed text and a shift state. processInput() handles
 * shift, return and backspace first, each with its own early return; whatever is left is appended
 * as text.
 */
#include "apps/KeyboardModel.h"

#include <QHash>

namespace {

QString symbolFor(const QString& keyText)
{
    static const QHash<QString, QString> symbols{
        {QStringLiteral("minus"), QStringLiteral("-")},    {QStringLiteral("forwardslash"), QStringLiteral("/")},
        {QStringLiteral("space"), QStringLiteral(" ")},    {QStringLiteral("period"), QStringLiteral(".")},
        {QStringLiteral("equal"), QStringLiteral("=")},    {QStringLiteral("question"), QStringLiteral("?")},
        {QStringLiteral("atsign"), QStringLiteral("@")},
    };
    // A word not in the table comes back unchanged, which is how "a" stays "a".
    return symbols.value(keyText, keyText);
}

} // namespace

KeyboardModel::KeyboardModel(QObject* parent) : QObject(parent) {}

void KeyboardModel::processInput(const QString& keyText)
{
    Q_EMIT didPressKey(keyText);
    if (keyText == QLatin1String("shift")) {
        uppercase_ = !uppercase_;
        Q_EMIT isUppercaseChanged();
        return;
    }
    if (keyText == QLatin1String("return")) {
        displayText_.clear();
        Q_EMIT displayTextChanged();
        return;
    }
    if (keyText == QLatin1String("backspace")) {
        // Chopping an empty text leaves it empty. Shift survives a backspace, as it does a return.
        displayText_.chop(1);
        Q_EMIT displayTextChanged();
        return;
    }
    QString text = symbolFor(keyText);
    // Symbols use up the shift too: shift then "minus" appends "-" and turns it off, so a
    // following "a" stays lower-case.
    if (uppercase_) {
        text = text.toUpper();
        uppercase_ = false;
        Q_EMIT isUppercaseChanged();
    }
    displayText_ += text;
    Q_EMIT displayTextChanged();
}

void KeyboardModel::reset()
{
    displayText_.clear();
    Q_EMIT displayTextChanged();
    if (uppercase_) {
        uppercase_ = false;
        Q_EMIT isUppercaseChanged();
    }
}
