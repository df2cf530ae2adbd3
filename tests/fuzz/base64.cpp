// Feeds the Base64 and Base64url decoders (stored secrets, every path the
// service sends). What the encoders write must decode to the bytes they were
// given, and whatever decodes must encode back to its canonical text.

#include "foundation/crypto/Crypto.h"
#include "tests/fuzz/support/FuzzProcess.h"

#include <cstdlib>

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = FuzzProcess::Bytes(data, size);

    // The input as encoded text.
    if (const std::optional<QByteArray> decoded = Base64Decode(bytes))
        Check(Base64Decode(Base64Encode(*decoded)) == decoded);
    if (const std::optional<QByteArray> decoded = Base64UrlDecode(bytes))
        Check(Base64UrlDecode(Base64UrlEncode(*decoded)) == decoded);
    const QString text = FuzzProcess::Text(data, size);
    Base64UrlDecodeText(text);

    // The input as bytes to encode.
    Check(Base64Decode(Base64Encode(bytes)) == bytes);
    Check(Base64UrlDecode(Base64UrlEncode(bytes)) == bytes);
    // A path as the engine sends it: text (which ends at its first zero
    // character when written as UTF-8) with "/" separators.
    QString path = QString::fromUtf8(bytes);
    const qsizetype zero = path.indexOf(QChar(0));
    if (zero >= 0)
        path.truncate(zero);
    path.replace(u'\\', u'/');
    Check(Base64UrlDecodeText(PathToBase64Url(path)) == path);
    return 0;
}
