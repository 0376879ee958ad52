#pragma once

#include <QTextCodec>

// The locale's UTF-8, except that a byte that is not part of valid UTF-8
// decodes to U+DC80..U+DCFF (a lone low surrogate, which valid text never
// holds) and encodes back to the same byte. Set as the locale codec, it
// makes QFile::decodeName and QFile::encodeName lossless: a file name is
// bytes, and one that is not valid text (a Latin-1 name on a UTF-8 system)
// still names its file after a trip through QString.
class PathBytesCodec : public QTextCodec {
public:
    QByteArray name() const override;
    int mibEnum() const override;

protected:
    QString convertToUnicode(const char* in, int length, ConverterState* state) const override;
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState* state) const override;
};

// Makes PathBytesCodec the locale codec where the locale's encoding is UTF-8
// (or plain ASCII, which Qt replaces by UTF-8); another locale's encoding
// decodes every byte already. Before the first file name is decoded.
void installPathBytesCodec();
