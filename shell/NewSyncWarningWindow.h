#pragma once

#include "services/QmlViewTypeWidget.h"

#include <QUrl>

#include <functional>

// Tells the user that the sync gesture has changed, once. Its two buttons
// close it and open either the getting-started guide or the sync help page
// in the desktop's browser. Main thread only.
class NewSyncWarningWindow : public QmlViewTypeWidget {
    Q_OBJECT

public:
    // `openGuide` opens the getting-started guide; may be empty.
    explicit NewSyncWarningWindow(std::function<void()> openGuide);

    // The sync help page with the query the help links carry.
    static QUrl syncHelpUrl();

private Q_SLOTS:
    void onGuideButtonClicked();
    void onSupportButtonClicked();

private:
    std::function<void()> openGuide_;
};
