#pragma once

#include <QByteArray>

// Whether `data` is a whole Intel HEX image: one record per line (LF or CRLF),
// each ":" and an even number of hex digits whose byte count matches the
// record's length and whose bytes sum to 0 (mod 256); record types 00-05
// only; no empty line; at least one data record; and the end-of-file record
// (type 01, no data) last, with nothing but empty lines after it.
bool isValidIntelHex(const QByteArray& data);
