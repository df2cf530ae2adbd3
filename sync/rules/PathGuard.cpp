/*
 * Validates names and paths so each one stays inside the sync folder, and formats refusals for the
 * log. CheckRelative splits an engine path on "\" and runs CheckName on every part. CheckDiskName
 * and FromServicePath first turn disk bytes or a service path into engine text, then reuse those
 * checks. IsInside tests a full path against the folder, and Printable serves only the log line.
 */
#include "sync/rules/PathGuard.h"

#include "foundation/log/PeltaLog.h"

#include <QStringDecoder>

namespace {

// Counts C0 controls and DEL. NUL is among them, so CheckName tests it first to give it its own
// reason.
bool IsControl(char16_t c)
{
    return c < 0x20 || c == 0x7F;
}

// A byte of a service path that is not UTF-8, as the decoder keeps it.
bool IsEscapedByte(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

// A path text shown in a log line: control characters as "?", so a refused
// name cannot break the line, and a byte that is not UTF-8 as "\xNN".
QString Printable(const QString& path)
{
    QString shown;
    // Reserves the input length only: each escaped byte grows to four characters, so the string
    // may grow past it.
    shown.reserve(path.size());
    for (const QChar c : path) {
        // Example: U+DCE9 keeps its low byte 0xE9 and is shown as "\xE9"; a tab becomes "?".
        if (IsControl(c.unicode()))
            shown += QLatin1Char('?');
        else if (IsEscapedByte(c.unicode()))
            shown += QStringLiteral("\\x") + QString::number(c.unicode() & 0xFF, 16).toUpper();
        else
            shown += c;
    }
    return shown;
}

}  // namespace

QString PathGuard::CheckName(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    // These two name the current or the parent folder rather than an item, so they are refused.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("relative name");
    for (const QChar c : name) {
        if (c.unicode() == 0)
            return QStringLiteral("NUL in name");
        if (IsControl(c.unicode()))
            return QStringLiteral("control character in name");
        // Both separators are refused: "\" splits engine paths and "/" splits disk paths.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return QStringLiteral("separator in name");
    }
    // Lone surrogates fail here, including those standing for the bytes of a service path that are
    // not UTF-8.
    if (!name.isValidUtf16())
        return QStringLiteral("name is not valid UTF-8");
    // The limit counts UTF-8 bytes, not characters: 128 two-byte characters make 256 bytes and are
    // refused.
    if (name.toUtf8().size() > MaxNameBytes)
        return QStringLiteral("name longer than 255 bytes");
    return QString();
}

QString PathGuard::CheckDiskName(const QByteArray& name)
{
    // Stateless, so each call decodes the whole name on its own; any invalid sequence sets
    // hasError.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(name);
    if (decoder.hasError())
        return QStringLiteral("name is not UTF-8");
    return CheckName(text);
}

QString PathGuard::CheckRelative(const QString& relative)
{
    if (!relative.startsWith(QLatin1Char('\\')))
        return QStringLiteral("not a relative path");
    // A lone "\" is the sync folder itself and has no names to check.
    if (relative.size() == 1)
        return QString();
    // Splitting after the leading "\" turns a doubled or trailing "\" into an empty name, which
    // CheckName refuses.
    const QStringList names = relative.mid(1).split(QLatin1Char('\\'));
    for (const QString& name : names) {
        const QString reason = CheckName(name);
        if (!reason.isEmpty())
            return reason;
    }
    return QString();
}

QString PathGuard::FromServicePath(const QString& servicePath, QString& reason)
{
    if (!servicePath.startsWith(QLatin1Char('/'))) {
        reason = QStringLiteral("not a service path");
        return QString();
    }
    // Tested before the conversion below, because afterwards a "\" inside a name could not be told
    // from a separator.
    if (servicePath.contains(QLatin1Char('\\'))) {
        reason = QStringLiteral("separator in name");
        return QString();
    }
    QString relative = servicePath;
    // Example: "/Docs/a.txt" becomes "\Docs\a.txt", and "/" becomes "\".
    relative.replace(QLatin1Char('/'), QLatin1Char('\\'));
    reason = CheckRelative(relative);
    return reason.isEmpty() ? relative : QString();
}

bool PathGuard::IsInside(const QString& folder, const QString& full)
{
    if (!folder.startsWith(QLatin1Char('/')))
        return false;
    // The added "/" keeps out a sibling that only shares the prefix: folder "/s/Sync" accepts
    // "/s/Sync/a" but not "/s/Sync2".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // For folder "/" bare is empty, so only the prefix test applies.
    const QString bare = prefix.chopped(1);
    return (!bare.isEmpty() && full == bare) || full.startsWith(prefix);
}

void PathGuard::LogRefused(const QString& where, const QString& path, const QString& reason)
{
    AppLog.Write(where + QStringLiteral(":refused:") + Printable(path) + QLatin1Char(':') + reason, LogGeneral);
}
