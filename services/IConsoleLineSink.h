#pragma once

#include <QByteArray>

// Where connector scripts' output goes, one line per call (UTF-8 bytes; bad
// sequences are the sink's to cope with). Main thread only.
class IConsoleLineSink {
public:
    virtual ~IConsoleLineSink() = default;
    virtual void appendLine(const QByteArray& line) = 0;
};
