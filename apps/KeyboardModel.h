#pragma once

#include <QObject>
#include <QString>

// What the on-screen keyboard echoes and whether its shift is on. The QML
// keys call processInput with their command word ("shift", "return",
// "backspace", "space", "minus", ...) or their lower-case caption. Shift is
// one-shot: it upper-cases the next key only. Main thread only.
class KeyboardModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayText READ displayText NOTIFY displayTextChanged)
    Q_PROPERTY(bool isUppercase READ isUppercase NOTIFY isUppercaseChanged)

public:
    explicit KeyboardModel(QObject* parent = nullptr);

    Q_INVOKABLE QString displayText() const { return displayText_; }
    bool isUppercase() const { return uppercase_; }

    // Emits didPressKey first, before the text or the shift state changes, so
    // a receiver still sees the state the key was typed in.
    Q_INVOKABLE void processInput(const QString& keyText);
    // Empty text, shift off.
    void reset();

Q_SIGNALS:
    void didPressKey(QString keyText);
    void displayTextChanged();
    void isUppercaseChanged();

private:
    QString displayText_;
    bool uppercase_ = false;
};
