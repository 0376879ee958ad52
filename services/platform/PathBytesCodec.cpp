#include "services/platform/PathBytesCodec.h"

#include <clocale>
#include <cstring>

#include <langinfo.h>

namespace {

constexpr ushort kEscapeBase = 0xDC00;

bool isContinuation(uchar c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `in` (at most `available`
// bytes); 0 when it is invalid, -1 when it is a valid start cut short.
int sequenceLength(const uchar* in, int available)
{
    const uchar c = in[0];
    int length = 0;
    uchar low = 0x80, high = 0xBF; // the second byte's range
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0; // no overlong forms
        else if (c == 0xED)
            high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= available)
            return -1;
        const uchar b = in[i];
        if (i == 1 ? (b < low || b > high) : !isContinuation(b))
            return 0;
    }
    return length;
}

} // namespace

QByteArray PathBytesCodec::name() const
{
    return QByteArrayLiteral("UTF-8 with path bytes");
}

int PathBytesCodec::mibEnum() const
{
    // Not a registered character set: never found in place of UTF-8 itself.
    return -106;
}

QString PathBytesCodec::convertToUnicode(const char* in, int length, ConverterState* state) const
{
    // A sequence cut short at the end of the previous chunk waits in the
    // state (at most three bytes).
    QByteArray bytes;
    if (state && state->remainingChars > 0) {
        for (int i = 0; i < state->remainingChars; ++i)
            bytes.append(char(state->state_data[i]));
        state->remainingChars = 0;
    }
    bytes.append(in, length);
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const int size = bytes.size();
    QString out;
    out.reserve(size);
    int i = 0;
    while (i < size) {
        const int n = sequenceLength(data + i, size - i);
        if (n == -1 && state) {
            state->remainingChars = size - i;
            for (int k = 0; k < size - i; ++k)
                state->state_data[k] = data[i + k];
            break;
        }
        if (n <= 0) {
            out.append(QChar(ushort(kEscapeBase + data[i])));
            ++i;
            continue;
        }
        uint code = 0;
        switch (n) {
        case 1: code = data[i]; break;
        case 2: code = ((data[i] & 0x1Fu) << 6) | (data[i + 1] & 0x3Fu); break;
        case 3: code = ((data[i] & 0x0Fu) << 12) | ((data[i + 1] & 0x3Fu) << 6) | (data[i + 2] & 0x3Fu); break;
        default:
            code = ((data[i] & 0x07u) << 18) | ((data[i + 1] & 0x3Fu) << 12) | ((data[i + 2] & 0x3Fu) << 6) |
                   (data[i + 3] & 0x3Fu);
        }
        if (QChar::requiresSurrogates(code)) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(ushort(code)));
        }
        i += n;
    }
    return out;
}

QByteArray PathBytesCodec::convertFromUnicode(const QChar* in, int length, ConverterState* state) const
{
    QByteArray out;
    out.reserve(length * 3);
    const auto appendCode = [&out](uint code) {
        if (code < 0x80) {
            out.append(char(code));
        } else if (code < 0x800) {
            out.append(char(0xC0 | (code >> 6)));
            out.append(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.append(char(0xE0 | (code >> 12)));
            out.append(char(0x80 | ((code >> 6) & 0x3F)));
            out.append(char(0x80 | (code & 0x3F)));
        } else {
            out.append(char(0xF0 | (code >> 18)));
            out.append(char(0x80 | ((code >> 12) & 0x3F)));
            out.append(char(0x80 | ((code >> 6) & 0x3F)));
            out.append(char(0x80 | (code & 0x3F)));
        }
    };
    // A high surrogate at the end of the previous chunk waits in the state.
    ushort pendingHigh = 0;
    if (state && state->remainingChars > 0) {
        pendingHigh = ushort(state->state_data[0]);
        state->remainingChars = 0;
    }
    for (int i = 0; i < length || pendingHigh; ++i) {
        ushort u;
        if (pendingHigh) {
            u = pendingHigh;
            pendingHigh = 0;
            --i;
        } else {
            u = in[i].unicode();
        }
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < length && QChar::isLowSurrogate(in[i + 1].unicode())) {
                appendCode(QChar::surrogateToUcs4(u, in[i + 1].unicode()));
                ++i;
            } else if (i + 1 >= length && state) {
                state->remainingChars = 1;
                state->state_data[0] = u;
            } else {
                out.append('?');
            }
        } else if (QChar::isLowSurrogate(u)) {
            // Only bytes that could not be decoded are escaped; an ASCII
            // byte never is.
            if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF)
                out.append(char(u - kEscapeBase));
            else
                out.append('?');
        } else {
            appendCode(u);
        }
    }
    return out;
}

void installPathBytesCodec()
{
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    // Qt 5 uses UTF-8 in place of a plain ASCII locale.
    if (std::strcmp(codeset, "UTF-8") != 0 && std::strcmp(codeset, "ANSI_X3.4-1968") != 0)
        return;
    static PathBytesCodec* const codec = new PathBytesCodec; // Qt keeps its codecs for the process's life
    QTextCodec::setCodecForLocale(codec);
}
