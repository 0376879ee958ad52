/*
 * Turns the foreground program's file name and window title into an ActiveApp and signals when
 * that value changes. The detector takes its rule table at construction; foregroundWindowChanged()
 * runs the table's recognise() on what it is told and compares the result with the one before.
 * Nothing here polls the desktop, so the caller has to report the changes.
 */
#include "shell/core/SystemAppContextDetector.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>

namespace {

// An empty list matches nothing, but an empty needle would match every text.
bool containsAnyCase(const QString& text, const QStringList& needles)
{
    for (const QString& needle : needles) {
        if (text.contains(needle, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

ActiveApp AppRecognitionTable::recognise(const QString& app, const QString& title) const
{
    // Case counts here: "chrome.exe" is a browser, "Chrome.exe" is not, and then no title rule can
    // match.
    const bool browser = browsers.contains(app, Qt::CaseSensitive);
    for (const AppRecognitionRule& rule : rules) {
        bool match = false;
        switch (rule.test) {
        case AppRecognitionRule::Test::NameExact:
            match = rule.names.contains(app, Qt::CaseSensitive);
            break;
        case AppRecognitionRule::Test::NameAnyCase:
            match = rule.names.contains(app, Qt::CaseInsensitive);
            break;
        case AppRecognitionRule::Test::BrowserTitle:
            match = browser && containsAnyCase(title, rule.titles);
            break;
        }
        // The first matching rule wins, so the order of the table decides between overlapping
        // rules.
        if (match)
            return rule.result;
    }
    return ActiveApp::Unrecognised;
}

AppRecognitionTable defaultAppRecognitionTable(const QString& ownExecutable)
{
    using Test = AppRecognitionRule::Test;
    AppRecognitionTable table;
    table.browsers = QStringList{QStringLiteral("Safari.exe"), QStringLiteral("chrome.exe"), QStringLiteral("firefox.exe"),
                                  QStringLiteral("ApplicationFrameHost.exe"), QStringLiteral("iexplore.exe")};
    // A browser title holding both "Prezi" and "- Google Slides" gives Prezi, because that rule
    // stands earlier.
    table.rules = {
        {Test::NameAnyCase, {"POWERPNT.EXE", "PPTVIEW.EXE"}, {}, ActiveApp::PowerPoint},
        {Test::NameExact, {"Prezi.exe"}, {}, ActiveApp::Prezi},
        {Test::BrowserTitle, {}, {"Prezi", "Microsoft Silverlight"}, ActiveApp::Prezi},
        // An unknown own name must not match an unknown foreground program.
        {Test::NameAnyCase, ownExecutable.isEmpty() ? QStringList() : QStringList{ownExecutable}, {},
         ActiveApp::ThisProgram},
        {Test::NameAnyCase, {"AcroRd32.exe", "AcroRd64.exe"}, {}, ActiveApp::AdobeReader},
        {Test::NameAnyCase, {"Acrobat.exe"}, {}, ActiveApp::AdobeAcrobat},
        {Test::BrowserTitle,
         {},
         {QStringLiteral("- Google Slides"), QStringLiteral("- Google Présentations"),
          QStringLiteral("- Presentazioni Google"), QStringLiteral("- Google Präsentationen"),
          QStringLiteral("- Presentaciones de Google")},
         ActiveApp::GoogleSlides},
    };
    return table;
}

AppRecognitionTable defaultAppRecognitionTable()
{
    // Needs a QCoreApplication: without one Qt returns an empty path, and the ThisProgram rule
    // then matches nothing.
    return defaultAppRecognitionTable(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

SystemAppContextDetector::SystemAppContextDetector(QObject* parent)
    : SystemAppContextDetector(defaultAppRecognitionTable(), parent)
{
}

SystemAppContextDetector::SystemAppContextDetector(AppRecognitionTable table, QObject* parent)
    : QObject(parent)
    , table_(std::move(table))
{
    // Queued connections can copy the signal's argument only once its type is registered.
    qRegisterMetaType<ActiveApp>("ActiveApp");
}

void SystemAppContextDetector::foregroundWindowChanged(QString app, QString title)
{
    const ActiveApp old = activeApp_;
    activeApp_ = table_.recognise(app, title);
    // Going from POWERPNT.EXE to PPTVIEW.EXE emits nothing, as both give PowerPoint.
    if (activeApp_ != old)
        Q_EMIT activeAppChanged(activeApp_);
}
