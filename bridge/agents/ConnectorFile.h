#pragma once

#include <QByteArray>
#include <QString>

// Connector files come from anywhere (a download, a second start, another
// user's folder): each is read once, whole, and the bytes read are the ones
// loaded, asked about and installed.

// The largest connector file taken; connectors are a few KiB.
constexpr qint64 kMaxConnectorFileBytes = 1024 * 1024;

// Reads the connector file at `path` into `bytes`. Refuses, with a reason
// for the user in `reason`, anything but a regular file (a FIFO, a device, a
// link to one) and a file larger than kMaxConnectorFileBytes. The open never
// blocks, whatever lies at the path. `reason` is empty when the file could
// not be opened at all.
bool readConnectorFile(const QString& path, QByteArray& bytes, QString& reason);

// How reading a listed connector ended.
enum class ListedConnectorRead { Read, Unreadable, NotTheUsersOwn };

// Reads a connector that is to run unasked (at a start, at a reload), as
// readConnectorFile does, and takes it only when nobody else can have
// changed it: the file and its folder must belong to the user (or to root,
// who can change anything anyway) and be writable by nobody else.
// NotTheUsersOwn, with the reason for the user in `reason`, otherwise.
ListedConnectorRead readListedConnectorFile(const QString& path, QByteArray& bytes, QString& reason);

// Writes `bytes` to the new file `path`, readable and writable by the user
// only. Fails, without touching it, when something is at `path` already; a
// partial file is removed. `reason` is the system's error text.
bool writeConnectorFile(const QString& path, const QByteArray& bytes, QString& reason);
