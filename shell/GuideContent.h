#pragma once

#include <QObject>

// Which guide the guide window shows; QML sees it as "GuideContentType"
// (GuideContentType.Presentations, ...).
class GuideContent : public QObject {
    Q_OBJECT

public:
    enum ContentType { GettingStarted = 0, Presentations = 1, MenuMouseKeyboard = 2 };
    Q_ENUM(ContentType)

    using QObject::QObject;
};
