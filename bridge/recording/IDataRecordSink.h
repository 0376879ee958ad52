#pragma once

#include <QMap>
#include <QString>

#include <cstdint>

// Where a data recorder's named records go (the data-collection batch writer
// in the program). Names arrive already prefixed; timestamps are
// microseconds since 1970.
class IDataRecordSink {
public:
    virtual ~IDataRecordSink() = default;
    virtual void recordEvent(const QString& name, std::uint64_t timestamp) = 0;
    virtual void recordStringEvent(const QString& name, std::uint64_t timestamp, const QString& value) = 0;
    virtual void recordMapEvent(const QString& name, std::uint64_t timestamp, const QMap<QString, QString>& value) = 0;
};
