/*
 * Finds a conflict copy beside a target whose content matches an incoming file. WithSameContent
 * lists the target's folder and keeps the names that IsCopyOf accepts. For each of them that is a
 * regular file of the incoming size, it compares the bytes with SameBytes, in 64 KiB chunks
 * through LocalItem descriptors, and returns the first copy that matches.
 */
#include "sync/rules/ConflictCopies.h"

#include "sync/rules/LocalItem.h"

#include <QDir>
#include <QStringList>

#include <unistd.h>

namespace {

constexpr qsizetype kChunk = 1 << 16;

const QString kMark = QStringLiteral(" (conflict ");

// Reads up to size bytes; fewer only at the end of the file or on a failure.
qsizetype ReadSome(int fd, char* buffer, qsizetype size)
{
    // A single read may return fewer bytes than asked, so reads are repeated until size is reached
    // or a read returns zero or fails.
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, static_cast<size_t>(size - done));
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

bool SameBytes(const QString& root, const QString& one, const QString& other)
{
    int error = 0;
    const FileDescriptor a = LocalItem::OpenFile(root, one, error);
    const FileDescriptor b = LocalItem::OpenFile(root, other, error);
    if (!a.IsOpen() || !b.IsOpen())
        return false;
    QByteArray left(kChunk, Qt::Uninitialized);
    QByteArray right(kChunk, Qt::Uninitialized);
    for (;;) {
        const qsizetype got = ReadSome(a.Get(), left.data(), kChunk);
        // Differing counts mean different lengths or a failed read on one side, and either counts
        // as not the same.
        if (ReadSome(b.Get(), right.data(), kChunk) != got || left.first(got) != right.first(got))
            return false;
        // A short chunk of equal bytes means both files ended together. For a 65536-byte pair, the
        // first turn gets 65536 from each and the next gets 0 from each, which returns true.
        if (got < kChunk)
            return true;
    }
}

}  // namespace

void ConflictCopies::SplitName(const QString& name, QString& stem, QString& extension)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot, or only a leading one, gives no extension. A trailing dot splits as "x." into "x"
    // and ".".
    if (dot <= 0) {
        stem = name;
        extension.clear();
        return;
    }
    stem = name.left(dot);
    extension = name.mid(dot);
}

bool ConflictCopies::IsCopyOf(const QString& name, const QString& targetName)
{
    QString stem;
    QString extension;
    SplitName(targetName, stem, extension);
    const QString start = stem + kMark;
    const QString end = QLatin1Char(')') + extension;
    // The strict size test requires a non-empty stamp between the two parts. For "report.txt" the
    // start is "report (conflict " and the end ").txt", so "report (conflict ).txt" is rejected.
    return name.size() > start.size() + end.size() && name.startsWith(start) && name.endsWith(end);
}

QString ConflictCopies::WithSameContent(const QString& root, const QString& target, const QString& incoming)
{
    const qsizetype cut = target.lastIndexOf(QLatin1Char('/'));
    const LocalFacts facts = LocalItem::Stat(root, incoming);
    // With no folder part in target, or an incoming item that is not a regular file, there is
    // nothing to compare.
    if (cut < 0 || facts.kind != LocalKind::File)
        return QString();
    const QString folder = target.left(cut);
    const QString targetName = target.mid(cut + 1);
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!IsCopyOf(name, targetName))
            continue;
        const QString copy = folder + QLatin1Char('/') + name;
        const LocalFacts copyFacts = LocalItem::Stat(root, copy);
        // Kind and size are checked first, so a file's bytes are read only when the sizes already
        // agree.
        if (copyFacts.kind == LocalKind::File && copyFacts.size == facts.size && SameBytes(root, incoming, copy))
            return copy;
    }
    return QString();
}
