/*
 * Checks how the program in the foreground is recognised from its name and window title, and when
 * a change is announced. The table tests ask the recognition rules directly. The detector tests
 * feed windows in by hand and count the signals, which follow the recognised program and not the
 * window. A short last test fixes the theme detector's answer.
 */
#include "services/SystemAppContextDetector.h"
#include "services/SystemThemeDetector.h"
#include "tests/services/CoreTestApp.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Called first by the tests that use a detector and a signal spy, before either object exists.
void app()
{
    coreTestApp();
}

const AppRecognitionTable& table()
{
    // Built on the first call and then shared by the tests, so it must stay constant. The name
    // passed in is the one that counts as this program.
    static const AppRecognitionTable shipped = defaultAppRecognitionTable(QStringLiteral("vez-urezora"));
    return shipped;
}

TEST(AppRecognitionTableTest, FirstMatchingRowDecides)
{
    // Program names must match exactly, so "PDFPC" and "Okular" fail, except this program's own
    // name, where case is ignored. Titles are compared without regard to case. Some titles count
    // only in a listed browser, which is why pdfpc with a title about prezi.com stays Pdfpc.
    // "Prezi notes - Google Slides" fits two rules, and the earlier one wins.
    const struct {
        const char* app;
        const char* title;
        ActiveApp expected;
    } rows[] = {
        {"soffice.bin", "talk.odp - LibreOffice Impress", ActiveApp::LibreOfficeImpress},
        {"soffice.bin", "Presenting: talk.odp", ActiveApp::LibreOfficeImpress},
        {"soffice.bin", "notes.odt - LibreOffice Writer", ActiveApp::Unrecognised},
        {"soffice.bin", "Slides Presenting: talk.odp", ActiveApp::Unrecognised}, // a prefix only
        {"soffice", "talk.odp - LibreOffice Impress", ActiveApp::Unrecognised},
        {"pdfpc", "", ActiveApp::Pdfpc},
        {"PDFPC", "", ActiveApp::Unrecognised},
        {"pdfpc", "my talk on prezi.com", ActiveApp::Pdfpc}, // not a browser
        {"chromium", "my talk on prezi.com", ActiveApp::Prezi},
        {"firefox-esr", "MICROSOFT SILVERLIGHT", ActiveApp::Prezi},
        {"Firefox", "prezi", ActiveApp::Unrecognised},           // browsers are named exactly
        {"firefox.exe", "prezi", ActiveApp::Unrecognised},       // no Windows names
        {"vez-urezora", "Debug Console", ActiveApp::ThisProgram},
        {"VEZ-UREZORA", "", ActiveApp::ThisProgram},
        {"vez-urezora-sim", "", ActiveApp::Unrecognised},
        {"evince", "talk.pdf", ActiveApp::Evince},
        {"okular", "talk.pdf — Okular", ActiveApp::Okular},
        {"Okular", "", ActiveApp::Unrecognised},
        {"AcroRd32.exe", "", ActiveApp::Unrecognised},
        {"POWERPNT.EXE", "Deck.pptx", ActiveApp::Unrecognised},
        {"chrome", "Quarterly - Google Slides", ActiveApp::GoogleSlides},
        {"firefox", "Bilan - google présentations", ActiveApp::GoogleSlides},
        {"firefox-esr", "Riunione - Presentazioni Google", ActiveApp::GoogleSlides},
        {"chromium", "Plan - Google Präsentationen", ActiveApp::GoogleSlides},
        {"chrome", "Plan - Presentaciones de Google", ActiveApp::GoogleSlides},
        {"chrome", "Google Slides", ActiveApp::Unrecognised},  // without the dash
        {"msedge", "Quarterly - Google Slides", ActiveApp::Unrecognised},
        {"chrome", "Prezi notes - Google Slides", ActiveApp::Prezi}, // row 3 before row 7
        {"", "", ActiveApp::Unrecognised},
        {"gedit", "notes.txt", ActiveApp::Unrecognised},
    };
    for (const auto& row : rows) {
        // Some titles hold accented letters or a long dash, so the literals are converted as
        // UTF-8.
        EXPECT_EQ(table().recognise(QString::fromUtf8(row.app), QString::fromUtf8(row.title)), row.expected)
            << row.app << " / " << row.title;
    }
}

TEST(AppRecognitionTableTest, UnknownOwnNameMatchesNothing)
{
    // With no own name and no window name the two would compare equal; this must not count as this
    // program.
    const AppRecognitionTable anonymous = defaultAppRecognitionTable(QString());
    EXPECT_EQ(anonymous.recognise(QString(), QString()), ActiveApp::Unrecognised);
}

TEST(AppRecognitionTableTest, ATableGivenAsDataReplacesTheShippedOne)
{
    using Test = AppRecognitionRule::Test;
    // A table is plain data: the browser list and the ordered rules. Giving pdfpc the result
    // AdobeReader proves that the answer comes from the rule, and evince goes unrecognised because
    // no rule here names it.
    AppRecognitionTable ported;
    ported.browsers = QStringList{QStringLiteral("firefox")};
    ported.rules = {
        {Test::NameExact, {"pdfpc"}, {}, ActiveApp::AdobeReader},
        {Test::BrowserTitle, {}, {"- Google Slides"}, ActiveApp::GoogleSlides},
    };
    EXPECT_EQ(ported.recognise("pdfpc", ""), ActiveApp::AdobeReader);
    EXPECT_EQ(ported.recognise("firefox", "x - google slides"), ActiveApp::GoogleSlides);
    EXPECT_EQ(ported.recognise("evince", ""), ActiveApp::Unrecognised);
}

TEST(SystemAppContextDetectorTest, EmitsOnlyWhenTheRecognisedProgramChanges)
{
    app();
    SystemAppContextDetector detector(table());
    QSignalSpy spy(&detector, &SystemAppContextDetector::activeAppChanged);
    // The starting state is already Unrecognised, so the first two windows below cause no signal.
    EXPECT_EQ(detector.activeApp(), ActiveApp::Unrecognised);

    // Nine windows give five signals. A new title within pdfpc changes nothing, but a new title
    // within chrome can, because there the title decides the program.
    const struct {
        const char* app;
        const char* title;
    } sequence[] = {
        {"gedit", "a"},            // unrecognised to unrecognised: nothing
        {"xterm", "b"},            // still nothing
        {"pdfpc", "Deck"},         // 9
        {"pdfpc", "Deck 2"},       // still 9: nothing
        {"gedit", "a"},            // 0 once
        {"xterm", "b"},            // nothing
        {"chrome", "T - Google Slides"}, // 5
        {"chrome", "Prezi - Google Slides"}, // 3
        {"vez-urezora", ""},       // 4
    };
    for (const auto& step : sequence)
        detector.foregroundWindowChanged(QString::fromUtf8(step.app), QString::fromUtf8(step.title));

    std::vector<ActiveApp> emitted;
    // The spy keeps the arguments of each signal as a list of variants; the first one is the
    // program. Collecting them in order checks the sequence as well as the number.
    for (const QList<QVariant>& arguments : spy)
        emitted.push_back(arguments.at(0).value<ActiveApp>());
    EXPECT_EQ(emitted, (std::vector<ActiveApp>{ActiveApp::Pdfpc, ActiveApp::Unrecognised,
                                               ActiveApp::GoogleSlides, ActiveApp::Prezi, ActiveApp::ThisProgram}));
    EXPECT_EQ(detector.activeApp(), ActiveApp::ThisProgram);
}

TEST(SystemAppContextDetectorTest, ShippedTableKnowsTheRunningProgram)
{
    app();
    SystemAppContextDetector detector;
    // This detector is given no table, so the own name comes from the running test program. The
    // capitals show that case is ignored; if the test program is renamed, this string has to
    // follow.
    detector.foregroundWindowChanged(QStringLiteral("SHELL_CORE_TEST"), QString());
    EXPECT_EQ(detector.activeApp(), ActiveApp::ThisProgram);
}

TEST(SystemThemeDetectorTest, IsNeverDark)
{
    app();
    SystemThemeDetector detector;
    QSignalSpy spy(&detector, &SystemThemeDetector::themeChanged);
    // Lets queued events run first, so a signal sent late would still be counted below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(detector.isDark());
    EXPECT_EQ(spy.count(), 0);
}

} // namespace
