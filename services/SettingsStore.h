#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QSettings;

// The program's settings file, opened once at start, after the organisation
// and application names are set and before anything else reads a setting.
//
// A file that cannot be read (garbled, or unreadable) would otherwise be
// taken for a first run and written over: it is kept as a copy beside it
// first. problem() then says so once, as does a file the program cannot
// write. Garbled is what settingsTextIsDamaged finds, or Qt's reading.
//
// It also keeps the file open for the process's life, so that every
// QSettings the program makes shares the file as parsed: Qt keeps a parsed
// file between two QSettings only while it is small, so with thousands of
// armbands paired each QSettings made to read one value parsed their part of
// the file again.
//
// Main thread only; one per process.
class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    enum class Problem { None, Unreadable, ReadOnly };
    Problem problem() const { return problem_; }
    // Where an unreadable file was kept; empty when it was not (or could not
    // be) kept.
    QString keptCopy() const { return keptCopy_; }
    // What to tell the user about the problem; empty without one.
    QString message() const;
    QString fileName() const;

private:
    std::unique_ptr<QSettings> settings_;
    Problem problem_ = Problem::None;
    QString keptCopy_;
};

// Whether a settings file's text is damaged: it holds a NUL byte, or a line
// that is neither blank, a comment (';' or '#'), a "[section]" nor
// "key=value", or a value whose quotes are not closed on its line (Qt writes
// none such: it escapes the line ends and quotes within a value). A file cut
// at a line end is not damaged.
bool settingsTextIsDamaged(const QByteArray& text);
