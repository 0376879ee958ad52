#pragma once

#include "services/IUpdateChecker.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <memory>

class ITrayNotifier;
class QMessageBox;

// Watches for new releases of the program: once the event loop runs and then
// every `interval`, it asks the checker and announces a newer version with one
// tray notice per version and run. "Check for Updates..." asks at once and
// answers in a message box. Nothing is downloaded or installed: the page is
// only opened when the user asks. Main thread only.
class Updater : public QObject {
    Q_OBJECT

public:
    // notifier: not owned, may be nullptr. checker: nullptr uses the appcast
    // checker on the services' update feed.
    explicit Updater(ITrayNotifier* notifier, std::unique_ptr<IUpdateChecker> checker = nullptr,
                     std::chrono::milliseconds interval = std::chrono::hours(24), QObject* parent = nullptr);
    ~Updater() override;

    // The tray's "Check for Updates...": the answer comes in a message box.
    void checkForUpdatesWithUi();

    // The box of the last manual check while it is open, for tests.
    QMessageBox* openBox() const;

private:
    void checkAutomatically();
    void onAutomaticResult(const UpdateCheckResult& result);
    void onManualResult(const UpdateCheckResult& result);
    bool isNewer(const QString& version) const;

    ITrayNotifier* notifier_;
    std::unique_ptr<IUpdateChecker> checker_;
    QTimer timer_;
    QSet<QString> notifiedVersions_;
    QMessageBox* box_ = nullptr;
};
