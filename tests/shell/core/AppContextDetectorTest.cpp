/*
 * Tests how the program in front is recognised, in two layers. A table turns a program name and a
 * window title into an ActiveApp, and its tests call recognise() directly, with no application
 * object. The detector puts each window it is told of through such a table and signals when the
 * result changes; its tests push windows in with foregroundWindowChanged() and read the signals
 * from a spy, after app() has run. The theme detector is checked for staying silent and never
 * dark.
 */
#include "shell/core/SystemAppContextDetector.h"
#include "shell/core/SystemThemeDetector.h"
#include "tests/shell/core/CoreTestApp.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

void app()
{
    coreTestApp();
}

const AppRecognitionTable& table()
{
    // Built on the first call and shared by the tests after it. The name passed in is what makes
    // "vez-urezora" come out as ThisProgram below.
    static const AppRecognitionTable shipped = defaultAppRecognitionTable(QStringLiteral("vez-urezora"));
    return shipped;
}

TEST(AppRecognitionTableTest, FirstMatchingRowDecides)
{
    // Letter case counts for some rows and not for others: "powerpnt.exe" matches as well as
    // "POWERPNT.EXE", while "prezi.exe" fails where "Prezi.exe" matches. Names are compared whole,
    // so "vez-urezora-sim" is not this program.
    const struct {
        const char* app;
        const char* title;
        ActiveApp expected;
    } rows[] = {
        {"POWERPNT.EXE", "Deck.pptx", ActiveApp::PowerPoint},
        {"powerpnt.exe", "", ActiveApp::PowerPoint},
        {"PptView.exe", "", ActiveApp::PowerPoint},
        {"POWERPNT", "", ActiveApp::Unrecognised},
        {"Prezi.exe", "", ActiveApp::Prezi},
        {"prezi.exe", "", ActiveApp::Unrecognised},
        {"prezi.exe", "Prezi - my talk", ActiveApp::Unrecognised}, // not a browser
        {"chrome.exe", "my talk on prezi.com", ActiveApp::Prezi},
        {"iexplore.exe", "MICROSOFT SILVERLIGHT", ActiveApp::Prezi},
        {"Chrome.exe", "prezi", ActiveApp::Unrecognised},           // browsers are named exactly
        {"vez-urezora", "Debug Console", ActiveApp::ThisProgram},
        {"VEZ-UREZORA", "", ActiveApp::ThisProgram},
        {"vez-urezora-sim", "", ActiveApp::Unrecognised},
        {"AcroRd32.exe", "", ActiveApp::AdobeReader},
        {"acrord64.EXE", "", ActiveApp::AdobeReader},
        {"ACROBAT.EXE", "", ActiveApp::AdobeAcrobat},
        {"chrome.exe", "Quarterly - Google Slides", ActiveApp::GoogleSlides},
        {"firefox.exe", "Bilan - google présentations", ActiveApp::GoogleSlides},
        {"Safari.exe", "Riunione - Presentazioni Google", ActiveApp::GoogleSlides},
        {"ApplicationFrameHost.exe", "Plan - Google Präsentationen", ActiveApp::GoogleSlides},
        {"iexplore.exe", "Plan - Presentaciones de Google", ActiveApp::GoogleSlides},
        {"chrome.exe", "Google Slides", ActiveApp::Unrecognised},  // without the dash
        {"msedge.exe", "Quarterly - Google Slides", ActiveApp::Unrecognised},
        {"chrome.exe", "Prezi notes - Google Slides", ActiveApp::Prezi}, // row 3 before row 7
        {"", "", ActiveApp::Unrecognised},
        {"gedit", "notes.txt", ActiveApp::Unrecognised},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(table().recognise(QString::fromUtf8(row.app), QString::fromUtf8(row.title)), row.expected)
            << row.app << " / " << row.title;
    }
}

TEST(AppRecognitionTableTest, UnknownOwnNameMatchesNothing)
{
    // An empty own name would equal an empty program name in a plain comparison; a window without
    // a name must still not pass for this program.
    const AppRecognitionTable anonymous = defaultAppRecognitionTable(QString());
    EXPECT_EQ(anonymous.recognise(QString(), QString()), ActiveApp::Unrecognised);
}

TEST(AppRecognitionTableTest, ATableGivenAsDataReplacesTheShippedOne)
{
    using Test = AppRecognitionRule::Test;
    AppRecognitionTable ported;
    // BrowserTitle rules apply to the programs listed here, so "firefox" without ".exe" counts as
    // a browser in this table. The title part is matched in any letter case.
    ported.browsers = QStringList{QStringLiteral("firefox")};
    ported.rules = {
        {Test::NameExact, {"pdfpc"}, {}, ActiveApp::AdobeReader},
        {Test::BrowserTitle, {}, {"- Google Slides"}, ActiveApp::GoogleSlides},
    };
    EXPECT_EQ(ported.recognise("pdfpc", ""), ActiveApp::AdobeReader);
    EXPECT_EQ(ported.recognise("firefox", "x - google slides"), ActiveApp::GoogleSlides);
    EXPECT_EQ(ported.recognise("POWERPNT.EXE", ""), ActiveApp::Unrecognised);
}

TEST(SystemAppContextDetectorTest, EmitsOnlyWhenTheRecognisedProgramChanges)
{
    app();
    SystemAppContextDetector detector(table());
    QSignalSpy spy(&detector, &SystemAppContextDetector::activeAppChanged);
    EXPECT_EQ(detector.activeApp(), ActiveApp::Unrecognised);

    // Nine windows give five signals. A change of title or of program that leads to the same
    // ActiveApp must stay silent, and a return to Unrecognised counts as a change.
    const struct {
        const char* app;
        const char* title;
    } sequence[] = {
        {"gedit", "a"},            // unrecognised to unrecognised: nothing
        {"xterm", "b"},            // still nothing
        {"POWERPNT.EXE", "Deck"},  // 2
        {"powerpnt.exe", "Deck 2"},// still 2: nothing
        {"gedit", "a"},            // 0 once
        {"xterm", "b"},            // nothing
        {"chrome.exe", "T - Google Slides"}, // 5
        {"chrome.exe", "Prezi - Google Slides"}, // 3
        {"vez-urezora", ""},       // 4
    };
    for (const auto& step : sequence)
        detector.foregroundWindowChanged(QString::fromUtf8(step.app), QString::fromUtf8(step.title));

    std::vector<ActiveApp> emitted;
    for (const QList<QVariant>& arguments : spy)
        emitted.push_back(arguments.at(0).value<ActiveApp>());
    EXPECT_EQ(emitted, (std::vector<ActiveApp>{ActiveApp::PowerPoint, ActiveApp::Unrecognised,
                                               ActiveApp::GoogleSlides, ActiveApp::Prezi, ActiveApp::ThisProgram}));
    EXPECT_EQ(detector.activeApp(), ActiveApp::ThisProgram);
}

TEST(SystemAppContextDetectorTest, ShippedTableKnowsTheRunningProgram)
{
    app();
    // No table is passed, so the detector has to supply the running test program's name itself.
    // The capitals show that this name too is matched in any letter case.
    SystemAppContextDetector detector;
    detector.foregroundWindowChanged(QStringLiteral("SHELL_CORE_TEST"), QString());
    EXPECT_EQ(detector.activeApp(), ActiveApp::ThisProgram);
}

TEST(SystemThemeDetectorTest, IsNeverDark)
{
    app();
    SystemThemeDetector detector;
    QSignalSpy spy(&detector, &SystemThemeDetector::themeChanged);
    // Lets anything queued by the constructor run, so that a late signal would be counted as well.
    QCoreApplication::processEvents();
    EXPECT_FALSE(detector.isDark());
    EXPECT_EQ(spy.count(), 0);
}

} // namespace
