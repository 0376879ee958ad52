#pragma once

#include <QList>
#include <QObject>

class QScreen;

// The screens the overlay covers, and word of any change to them.
class ScreenList : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual QList<QScreen*> screens() const = 0;

Q_SIGNALS:
    // A screen came or went, or one changed its geometry.
    void changed();
};

// QGuiApplication's screens: screenAdded, screenRemoved and every screen's
// geometryChanged.
class GuiScreenList : public ScreenList {
    Q_OBJECT

public:
    explicit GuiScreenList(QObject* parent = nullptr);
    QList<QScreen*> screens() const override;

private:
    void follow(QScreen* screen);
};
