// File names through QString with the program's locale codec: every byte
// string comes back as it was, valid UTF-8 reads as the text it is, and a
// name cut into chunks (a stream) decodes as the whole.
#include "services/platform/PathBytesCodec.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextDecoder>
#include <QTextEncoder>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(PathBytesCodecTest, EveryFileNameSurvivesAStringAndNamesItsFile)
{
    PathBytesCodec codec;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text; // what valid text reads as; empty: escaped bytes in it
    };
    const Case cases[] = {
        {"ASCII", "/home/user/probe.vav", QStringLiteral("/home/user/probe.vav")},
        {"UTF-8", "/home/\xc3\xbcser/\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87.vav",
         QStringLiteral("/home/\u00fcser/\u043a\u043b\u044e\u0447.vav")},
        {"outside the BMP", "/x/\xf0\x9f\x98\x80.vav", QString::fromUtf8("/x/\xf0\x9f\x98\x80.vav")},
        {"Latin-1", "/home/user/caf\xe9.vav", {}},
        {"stray continuation byte", "/x/\x80\xbf", {}},
        {"cut short", "/x/\xe2\x82", {}},
        {"overlong", "/x/\xc0\xaf", {}},
        {"an encoded surrogate", "/x/\xed\xa0\x80", {}},
        {"past U+10FFFF", "/x/\xf4\x90\x80\x80", {}},
        {"every high byte", [] {
             QByteArray all;
             for (int b = 0x80; b <= 0xff; ++b)
                 all.append(char(b));
             return all;
         }(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = codec.toUnicode(c.bytes);
        EXPECT_EQ(codec.fromUnicode(text), c.bytes);
        if (!c.text.isEmpty())
            EXPECT_EQ(text, c.text);
        else
            EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));

        // In chunks of one byte, as a stream decodes (a sequence cut short
        // waits for the next chunk: one more byte settles it).
        std::unique_ptr<QTextDecoder> decoder(codec.makeDecoder());
        QString streamed;
        for (const char byte : c.bytes + '/')
            streamed += decoder->toUnicode(&byte, 1);
        EXPECT_EQ(streamed, codec.toUnicode(c.bytes + '/'));
        EXPECT_EQ(streamed, text + QLatin1Char('/'));
    }

    // Text that no byte string gives: an unpaired surrogate outside the
    // escapes is no byte; an escape never stands for an ASCII byte.
    EXPECT_EQ(codec.fromUnicode(QString(QChar(0xD800)) + QLatin1Char('a')), QByteArray("?a"));
    EXPECT_EQ(codec.fromUnicode(QString(QChar(0xDC2F))), QByteArray("?"));
}

TEST(PathBytesCodecTest, AsTheLocaleCodecQFileOpensTheNamesBytes)
{
    installPathBytesCodec();
    ASSERT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8 with path bytes"))
        << "the tests run in a UTF-8 or plain locale";
    QTemporaryDir dir;
    const QByteArray name = QFile::encodeName(dir.path()) + "/caf\xe9.vav";
    QFile file(QFile::decodeName(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FILE* raw = std::fopen(name.constData(), "r");
    EXPECT_NE(raw, nullptr) << "the file has the name's bytes";
    if (raw)
        std::fclose(raw);
}

} // namespace
