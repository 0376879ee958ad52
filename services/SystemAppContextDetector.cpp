/*
 * Maps the foreground window's application name and title to a known program by walking an ordered
 * table of rules. The default table is built from fixed rows plus this program's own executable
 * name, and a caller may supply another. The detector keeps the last result and signals when a new
 * window gives a different one, so a title change within the same program stays silent.
 */
#include "services/SystemAppContextDetector.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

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
    // Worked out once, since it depends on the application name alone and several rows may ask for
    // it. "Firefox" with a capital is not in the default list and so fails every browser row.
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
        case AppRecognitionRule::Test::NameAndTitle:
            // The name must match first, then either kind of title test is enough. With the
            // default table, "soffice.bin" titled "Presenting: talk" passes by its prefix, while
            // "About Presenting: talk" passes neither test.
            match = rule.names.contains(app, Qt::CaseSensitive)
                    && (std::any_of(rule.titles.begin(), rule.titles.end(),
                                    [&](const QString& t) { return title.contains(t, Qt::CaseSensitive); })
                        || std::any_of(rule.titlePrefixes.begin(), rule.titlePrefixes.end(),
                                       [&](const QString& p) { return title.startsWith(p, Qt::CaseSensitive); }));
            break;
        }
        if (match)
            return rule.result;
    }
    return ActiveApp::Unrecognised;
}

AppRecognitionTable defaultAppRecognitionTable(const QString& ownExecutable)
{
    using Test = AppRecognitionRule::Test;
    AppRecognitionTable table;
    table.browsers = QStringList{QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("chromium"),
                                  QStringLiteral("chrome")};
    // Order matters where rows overlap: a firefox title "Prezi tips - Google Slides" fits both
    // browser rows and gives Prezi, because that row comes first. The prefixes stand after the
    // result in each row because they are the struct's last member, which lets the other rows
    // leave them out.
    table.rules = {
        // The editor's window, or its slide show's.
        {Test::NameAndTitle, {"soffice.bin"}, {"LibreOffice Impress"}, ActiveApp::LibreOfficeImpress, {"Presenting: "}},
        {Test::NameExact, {"pdfpc"}, {}, ActiveApp::Pdfpc},
        {Test::BrowserTitle, {}, {"Prezi", "Microsoft Silverlight"}, ActiveApp::Prezi},
        // An unknown own name must not match an unknown foreground program.
        {Test::NameAnyCase, ownExecutable.isEmpty() ? QStringList() : QStringList{ownExecutable}, {},
         ActiveApp::ThisProgram},
        {Test::NameExact, {"evince"}, {}, ActiveApp::Evince},
        {Test::NameExact, {"okular"}, {}, ActiveApp::Okular},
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
    // The application object must exist by now, as Qt takes the executable's path from it.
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
    // Registers the enum by name so that activeAppChanged can also travel through queued
    // connections, which must copy the argument.
    qRegisterMetaType<ActiveApp>("ActiveApp");
}

void SystemAppContextDetector::foregroundWindowChanged(QString app, QString title)
{
    // The new value is stored before the signal, so a slot that calls activeApp() already sees it.
    // As the detector starts at Unrecognised, an unknown first window emits nothing.
    const ActiveApp old = activeApp_;
    activeApp_ = table_.recognise(app, title);
    if (activeApp_ != old)
        Q_EMIT activeAppChanged(activeApp_);
}
