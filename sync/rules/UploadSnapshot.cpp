/*
 * Names upload snapshots and their ".sent" notes in the cache folder, takes snapshots by copying
 * the source over any pending copy, and keeps the note that guards resumed uploads. NoteSending
 * writes the journal key and the snapshot's fstat size, modification time, change time and inode;
 * UnchangedSinceSent rebuilds that text from the open snapshot and compares it byte for byte.
 * NoteReached and Reached add and read a trailing "reached:" line, which WithoutReach strips
 * before any comparison. Take drops the note first, so an earlier note never outlives a new copy.
 */
#include "sync/rules/UploadSnapshot.h"

#include "sync/rules/FileCopy.h"
#include "sync/rules/LocalItem.h"

#include <QByteArray>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Notes are read up to this many bytes; anything longer is cut there.
constexpr qsizetype kNoteLimit = 4096;

// The line that records how far the last transfer went.
const QByteArray kReach = QByteArrayLiteral("\nreached:");

// The note as sending began, without that line.
QByteArray WithoutReach(const QByteArray& noted)
{
    // Everything from the first reached line on is cut; a note without one comes back whole.
    const qsizetype at = noted.indexOf(kReach);
    return at < 0 ? noted : noted.left(at);
}

QByteArray ReadSmallFile(const QString& root, const QString& full)
{
    int error = 0;
    const FileDescriptor file = LocalItem::OpenFile(root, full, error);
    // A note that cannot be opened reads as empty, which callers take as no note.
    if (!file.IsOpen())
        return QByteArray();
    QByteArray text(kNoteLimit, '\0');
    qsizetype filled = 0;
    // Reads until the buffer is full, read returns 0, or it fails with anything but EINTR, which
    // is retried.
    while (filled < text.size()) {
        const ssize_t got = ::read(file.Get(), text.data() + filled, static_cast<size_t>(text.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    // Cut to the bytes actually read, so an empty file gives an empty array.
    text.truncate(filled);
    return text;
}

}  // namespace

QString UploadSnapshot::NameOf(const QString& key, int rowid)
{
    // Key "k" and rowid 7 give "_k_7".
    return QLatin1Char('_') + key + QLatin1Char('_') + QString::number(rowid);
}

QString UploadSnapshot::PathOf(const QString& cacheDir, const QString& key, int rowid)
{
    return cacheDir + QLatin1Char('/') + NameOf(key, rowid);
}

QString UploadSnapshot::PendingPathOf(const QString& cacheDir, const QString& key)
{
    return cacheDir + QStringLiteral("/_") + key;
}

QString UploadSnapshot::NoteOf(const QString& snapshot)
{
    return snapshot + QStringLiteral(".sent");
}

bool UploadSnapshot::Take(const QString& root, const QString& source, const QString& pending,
                          const QString& snapshot, std::int64_t& size, std::int64_t& mtime, int& error)
{
    // The note goes before the copy, so a failure below leaves no note describing other bytes.
    DropNote(root, snapshot);
    int ignored = 0;
    // The pending copy is renamed in only when it is a regular file; a failed rename is ignored
    // and the copy still writes the snapshot.
    if (LocalItem::Stat(root, pending).kind == LocalKind::File)
        LocalItem::Rename(root, pending, snapshot, ignored);
    return FileCopy::Replacing(root, source, snapshot, size, mtime, error);
}

bool UploadSnapshot::Facts(const QString& root, const QString& snapshot, std::int64_t& size, std::int64_t& mtime)
{
    const LocalFacts facts = LocalItem::Stat(root, snapshot);
    if (facts.kind != LocalKind::File)
        return false;
    size = facts.size;
    mtime = facts.mtime;
    return true;
}

QByteArray UploadSnapshot::NoteText(const QString& journalKey, int fd)
{
    struct stat info {};
    // A failed fstat gives an empty text, which both writers and readers treat as failure.
    if (::fstat(fd, &info) != 0)
        return QByteArray();
    // Times are seconds.nanoseconds without padding: size 1024, mtime 100 s 5 ns, ctime 101 s 0
    // ns, inode 42 give "key\n1024\n100.5\n101.0\n42".
    return journalKey.toUtf8() + '\n' + QByteArray::number(static_cast<qint64>(info.st_size)) + '\n' +
           QByteArray::number(static_cast<qint64>(info.st_mtim.tv_sec)) + '.' +
           QByteArray::number(static_cast<qint64>(info.st_mtim.tv_nsec)) + '\n' +
           QByteArray::number(static_cast<qint64>(info.st_ctim.tv_sec)) + '.' +
           QByteArray::number(static_cast<qint64>(info.st_ctim.tv_nsec)) + '\n' +
           QByteArray::number(static_cast<quint64>(info.st_ino));
}

bool UploadSnapshot::NoteSending(const QString& root, const QString& snapshot, const QString& journalKey)
{
    int error = 0;
    // The snapshot is opened so fstat describes the file being sent.
    const FileDescriptor file = LocalItem::OpenFile(root, snapshot, error);
    if (!file.IsOpen())
        return false;
    const QByteArray text = NoteText(journalKey, file.Get());
    if (text.isEmpty())
        return false;
    const QString note = NoteOf(snapshot);
    DropNote(root, snapshot);
    FileDescriptor out = LocalItem::CreateFile(root, note, error);
    if (!out.IsOpen())
        return false;
    const ssize_t written = ::write(out.Get(), text.constData(), static_cast<size_t>(text.size()));
    // True only when one write puts the whole text out and fsync succeeds.
    return written == text.size() && ::fsync(out.Get()) == 0;
}

bool UploadSnapshot::HasNote(const QString& root, const QString& snapshot)
{
    return LocalItem::Stat(root, NoteOf(snapshot)).kind == LocalKind::File;
}

bool UploadSnapshot::UnchangedSinceSent(const QString& root, const QString& snapshot, const QString& journalKey)
{
    // An empty journal key or an empty or missing note never matches.
    if (journalKey.isEmpty())
        return false;
    const QByteArray noted = WithoutReach(ReadSmallFile(root, NoteOf(snapshot)));
    if (noted.isEmpty())
        return false;
    int error = 0;
    const FileDescriptor file = LocalItem::OpenFile(root, snapshot, error);
    // The rebuilt text is compared with the note minus its reached line, so a recorded end does
    // not stop a match.
    return file.IsOpen() && NoteText(journalKey, file.Get()) == noted;
}

bool UploadSnapshot::NoteReached(const QString& root, const QString& snapshot, std::int64_t end)
{
    const QString note = NoteOf(snapshot);
    // The old reached line is stripped first, so the new one replaces it rather than adding a
    // second.
    const QByteArray noted = WithoutReach(ReadSmallFile(root, note));
    if (noted.isEmpty())
        return false;
    // A negative end writes the note back without a reached line, which Reached reads as unknown.
    const QByteArray text = end < 0 ? noted : noted + kReach + QByteArray::number(static_cast<qint64>(end));
    const QString fresh = note + QStringLiteral(".new");
    int error = 0;
    // A leftover ".new" file is removed before the new one is created.
    LocalItem::RemoveFile(root, fresh, error);
    {
        const FileDescriptor out = LocalItem::CreateFile(root, fresh, error);
        if (!out.IsOpen())
            return false;
        const ssize_t written = ::write(out.Get(), text.constData(), static_cast<size_t>(text.size()));
        // Only the -1 marker is fsynced, so that an unknown end survives a crash; a known end is
        // written without it.
        if (written != text.size() || (end < 0 && ::fsync(out.Get()) != 0)) {
            LocalItem::RemoveFile(root, fresh, error);
            return false;
        }
    }
    // Writing to ".new" and renaming over the note leaves readers either the old note or the new
    // one.
    if (!LocalItem::Rename(root, fresh, note, error)) {
        LocalItem::RemoveFile(root, fresh, error);
        return false;
    }
    // For -1 the parent folder is synced as well, so the rename itself reaches the disk.
    return end >= 0 || LocalItem::SyncParent(root, note, error);
}

std::int64_t UploadSnapshot::Reached(const QString& root, const QString& snapshot)
{
    const QByteArray noted = ReadSmallFile(root, NoteOf(snapshot));
    const qsizetype at = noted.indexOf(kReach);
    if (at < 0)
        return -1;
    bool ok = false;
    // "...\nreached:4096" gives 4096; a negative or unparsable number gives -1.
    const qint64 end = noted.mid(at + kReach.size()).toLongLong(&ok);
    return ok && end >= 0 ? end : -1;
}

void UploadSnapshot::DropNote(const QString& root, const QString& snapshot)
{
    int ignored = 0;
    LocalItem::RemoveFile(root, NoteOf(snapshot), ignored);
}

void UploadSnapshot::Remove(const QString& root, const QString& snapshot)
{
    int ignored = 0;
    // The snapshot goes first, then its note; errors of both are ignored.
    LocalItem::RemoveFile(root, snapshot, ignored);
    DropNote(root, snapshot);
}
