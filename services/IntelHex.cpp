/*
 * Checks the text of an Intel HEX image in one pass without decoding or storing its contents. The
 * outer loop cuts the data into lines and tracks whether data and the end record have been seen;
 * each non-empty line is classified on its own by the record reader. The first bad line ends the
 * check.
 */
#include "services/IntelHex.h"

#include "common/TextForms.h"

namespace {

enum class Record { Invalid, Data, End, Other };

Record readRecord(const char* line, int length)
{
    // ":" + count, address (2), type, checksum at the least.
    if (length < 11 || line[0] != ':' || (length - 1) % 2 != 0)
        return Record::Invalid;
    const int bytes = (length - 1) / 2;
    unsigned sum = 0;
    int values[5] = {};
    for (int i = 0; i < bytes; ++i) {
        const int high = hexDigitValue(line[1 + 2 * i]);
        const int low = hexDigitValue(line[2 + 2 * i]);
        if (high < 0 || low < 0)
            return Record::Invalid;
        const int value = high * 16 + low;
        if (i < 4)
            values[i] = value;
        sum += unsigned(value);
    }
    // Count, two address bytes, type and checksum make 5 bytes beside the data. ":00000001FF" has
    // 5 bytes, count 0 and type 1; its sum is 0x100, whose low byte is 0, so it is an End record.
    const int count = values[0];
    const int type = values[3];
    if (bytes != count + 5 || (sum & 0xFF) != 0 || type > 5)
        return Record::Invalid;
    if (type == 1)
        return count == 0 ? Record::End : Record::Invalid;
    return type == 0 ? Record::Data : Record::Other;
}

} // namespace

bool isValidIntelHex(const QByteArray& data)
{
    bool sawData = false;
    bool ended = false;
    int start = 0;
    while (start < data.size()) {
        int end = data.indexOf('\n', start);
        const int next = end < 0 ? data.size() : end + 1;
        if (end < 0)
            end = data.size();
        int length = end - start;
        // Strips a single CR; a second one stays in the line and makes the record invalid.
        if (length > 0 && data[start + length - 1] == '\r')
            --length;
        if (length == 0 && !ended)
            return false;
        if (length > 0) {
            if (ended)
                return false;
            switch (readRecord(data.constData() + start, length)) {
            case Record::Invalid:
                return false;
            case Record::Data:
                sawData = true;
                break;
            case Record::End:
                ended = true;
                break;
            case Record::Other:
                break;
            }
        }
        start = next;
    }
    // Empty input never enters the loop and fails here, as does an end record without data.
    return ended && sawData;
}
