#pragma once

#include "services/ActiveApp.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

// One row of the recognition table.
struct AppRecognitionRule {
    enum class Test {
        NameExact,      // the application name equals one of `names`
        NameAnyCase,    // ... ignoring case
        BrowserTitle,   // a browser is in front and its title contains one of
                        // `titles`, ignoring case
        NameAndTitle,   // the application name equals one of `names` and the
                        // title contains one of `titles` or starts with one of
                        // `titlePrefixes` (case matters)
    };
    Test test;
    QStringList names;
    QStringList titles;
    ActiveApp result;
    QStringList titlePrefixes = {};
};

// Rows are tried top to bottom; the first that matches decides, and no match
// gives ActiveApp::Unrecognised. Application names are executable file names
// as the system shows them; browsers are named exactly (case matters).
struct AppRecognitionTable {
    QStringList browsers;
    std::vector<AppRecognitionRule> rules;

    ActiveApp recognise(const QString& app, const QString& title) const;
};

// The shipped table. `ownExecutable` is this program's file name, recognised
// in any case as ActiveApp::ThisProgram.
AppRecognitionTable defaultAppRecognitionTable(const QString& ownExecutable);
// The same with the running program's executable name.
AppRecognitionTable defaultAppRecognitionTable();

// Tells which presentation program or document viewer is in front, from the
// foreground window's application name and title. Main thread only.
class SystemAppContextDetector : public QObject {
    Q_OBJECT

public:
    explicit SystemAppContextDetector(QObject* parent = nullptr);
    explicit SystemAppContextDetector(AppRecognitionTable table, QObject* parent = nullptr);

    ActiveApp activeApp() const { return activeApp_; }

public Q_SLOTS:
    // `app` is the executable name of the foreground window's process.
    void foregroundWindowChanged(QString app, QString title);

Q_SIGNALS:
    // Only when the recognised program changes.
    void activeAppChanged(ActiveApp activeApp);

private:
    AppRecognitionTable table_;
    ActiveApp activeApp_ = ActiveApp::Unrecognised;
};
