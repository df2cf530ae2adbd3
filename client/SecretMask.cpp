/*
 * Replaces the values of secret fields with the mask while keeping names, separators and layout,
 * in four text shapes: form fields split on '&', URL queries, JSON text matched by regular
 * expressions, and single HTTP header lines. Fields, queries and JSON all test names against one
 * case-insensitive list through IsSecretName, while headers are compared with their own lowercase
 * list. Nothing is stored between calls.
 */
#include "client/SecretMask.h"

#include "foundation/Constants.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace {

constexpr std::array<const char*, 16> SecretNames = {
    "access_key",   "access_key_checksum", "sync_journal_key_checksum", "checksum",
    "api_sig",      "auth",                "authtoken",                 "access_token",
    "member_access_token", "otpw",         "pw",                        "pass",
    "password",     "chsm",                "proxy_pass",                "secret",
};

constexpr std::array<const char*, 5> SecretHeaders = {
    "authorization", "proxy-authorization", "cookie", "set-cookie", "x-api-key",
};

QString MaskedField(const QString& field)
{
    // Only the first '=' splits name from value, so in "pw=a=b" the name is "pw" and the whole
    // "a=b" becomes "***"; an item with no '=' is returned unchanged.
    const qsizetype equals = field.indexOf(u'=');
    if (equals < 0 || !SecretMask::IsSecretName(field.left(equals)))
        return field;
    return field.left(equals + 1) + SecretMask::Mask;
}

// A query item without a name: a value by position (the putFile URL carries
// the access key, its checksum, the journal key and its checksum so). Only
// the action words of the transfers are shown.
QString MaskedBareItem(const QString& item)
{
    // Empty or blank items, as from "a&&b" or a trailing '&', stay as they are, so the item count
    // and separators of the query are kept.
    if (item.trimmed().isEmpty())
        return item;
    for (const char* word : TransferActionNames) {
        if (item == QLatin1String(word))
            return item;
    }
    return SecretMask::Mask;
}

}  // namespace

bool SecretMask::IsSecretName(const QString& name)
{
    for (const char* secret : SecretNames) {
        if (name.compare(QLatin1String(secret), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString SecretMask::MaskFields(const QString& text)
{
    QStringList fields = text.split(u'&');
    for (QString& field : fields)
        field = MaskedField(field);
    return fields.join(u'&');
}

QString SecretMask::MaskUrl(const QString& url)
{
    const qsizetype question = url.indexOf(u'?');
    if (question < 0)
        return url;
    QStringList items = url.mid(question + 1).split(u'&');
    for (QString& item : items)
        item = item.contains(u'=') ? MaskedField(item) : MaskedBareItem(item);
    return url.left(question + 1) + items.join(u'&');
}

QString SecretMask::MaskJson(const QString& text)
{
    // Group 1 is a quoted name and group 3 a quoted string (escaped quotes allowed) or a bare
    // number; true, false, null, arrays and objects never match and so are never masked by this
    // pattern.
    static const QRegularExpression pair(
        QStringLiteral(R"re("([A-Za-z_]+)"(\s*:\s*)("(?:[^"\\]|\\.)*"|[-+.0-9eE]+))re"));
    static const QRegularExpression accessKeys(QStringLiteral(R"re("access_key_arr"\s*:\s*\{[^}]*\})re"));

    QString masked = text;
    // The whole object is replaced before the pair scan because its "key" and "expire" names are
    // not in the secret list; [^}]* stops at the first '}', so only an object without a nested
    // object is replaced whole.
    masked.replace(accessKeys, QStringLiteral("\"access_key_arr\":\"***\""));
    QString out;
    qsizetype last = 0;
    for (auto it = pair.globalMatch(masked); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!IsSecretName(match.captured(1)))
            continue;
        // Text between matches is copied unchanged and only the value span is swapped, so {"pw" :
        // "x"} becomes {"pw" : "***"} with its spacing kept.
        out += QStringView(masked).mid(last, match.capturedStart(3) - last);
        out += u'"' + Mask + u'"';
        last = match.capturedEnd(3);
    }
    out += QStringView(masked).mid(last);
    return out;
}

QByteArray SecretMask::MaskHeader(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return line;
    // The name is trimmed and lowercased before comparing, so " Set-Cookie " matches; the rebuilt
    // line keeps the original name text up to and including the colon.
    const QByteArray name = line.left(colon).trimmed().toLower();
    for (const char* secret : SecretHeaders) {
        if (name == secret)
            return line.left(colon + 1) + " " + Mask.toLatin1();
    }
    return line;
}
