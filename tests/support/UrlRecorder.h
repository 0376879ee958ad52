#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace vavtest {

// Receives, for its lifetime, every http and https URL that
// QDesktopServices::openUrl would hand to a browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    UrlRecorder();
    ~UrlRecorder() override;

    QList<QUrl> urls;
    // The URLs as text, in the order they were opened.
    QStringList texts() const;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace vavtest
