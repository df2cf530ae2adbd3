/*
 * Reaches every path below the sync root through descriptors. OpenParent opens root and walks each
 * folder name with O_NOFOLLOW, so no symbolic link on the way is followed, and each operation then
 * acts on the last name relative to that parent. Stat, open, create, remove, rename, link and sync
 * share this walk and report failure through an errno-style error argument. A path outside root,
 * or one with an empty, "." or ".." name, is refused with EPERM; statx results become LocalFacts
 * holding kind, size, times and inode.
 */
#include "sync/rules/LocalItem.h"

#include "sync/rules/FileKind.h"
#include "sync/rules/PathGuard.h"

#include <QByteArrayList>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Basic stats plus the birth time, which not every file system reports.
constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

LocalFacts FactsOfStatx(const struct statx& info)
{
    LocalFacts facts;
    const mode_t mode = info.stx_mode;
    if (S_ISREG(mode)) {
        facts.kind = LocalKind::File;
        facts.size = static_cast<std::int64_t>(info.stx_size);
    } else if (S_ISDIR(mode)) {
        facts.kind = LocalKind::Folder;
    } else {
        facts.kind = LocalKind::Other;
        facts.what = FileKind::Name(mode);
        return facts;
    }
    facts.mtime = info.stx_mtime.tv_sec;
    facts.mtimeNanos = info.stx_mtime.tv_nsec;
    // Only permission bits are kept; the type bits are dropped.
    facts.mode = mode & 07777;
    facts.change = LocalItem::ChangeTimeOf(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec);
    facts.inode = static_cast<std::int64_t>(info.stx_ino);
    // The birth time is used only when the kernel reported it and it is non-zero. Otherwise ctime
    // falls back to mtime and birth stays 0.
    const bool hasBirth = (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0;
    facts.ctime = hasBirth ? info.stx_btime.tv_sec : facts.mtime;
    facts.birth = hasBirth ? LocalItem::ChangeTimeOf(info.stx_btime.tv_sec, info.stx_btime.tv_nsec) : 0;
    return facts;
}

LocalFacts Failed(int error)
{
    LocalFacts facts;
    // A missing component reads as Missing. ELOOP, which OpenParent also sets for a link on the
    // way, reads as Other, and any other error is kept as Unknown.
    if (error == ENOENT || error == ENOTDIR) {
        facts.kind = LocalKind::Missing;
    } else if (error == ELOOP) {
        facts.kind = LocalKind::Other;
        facts.what = QStringLiteral("below a symbolic link");
    } else {
        facts.kind = LocalKind::Unknown;
        facts.error = error;
    }
    return facts;
}

// full without a trailing "/" (the folder itself may be written with one).
QString Trimmed(const QString& full)
{
    // The size test keeps a bare "/" as it is; "/a/b/" becomes "/a/b".
    return full.size() > 1 && full.endsWith(QLatin1Char('/')) ? full.chopped(1) : full;
}

// The names of full below root; false for a path outside root or with an
// empty, "." or ".." name.
bool NamesBelow(const QString& root, const QString& full, QByteArrayList& names)
{
    const QString path = Trimmed(full);
    if (!PathGuard::IsInside(root, path))
        return false;
    // For root "/s" and full "/s/a/b", rest is "/a/b", and dropping its first character gives the
    // names "a" and "b".
    const QString rest = path.mid(root.size());
    // The root itself gives true with no names, which OpenParent then refuses.
    if (rest.isEmpty())
        return true;
    const QByteArrayList parts = rest.mid(1).toUtf8().split('/');
    for (const QByteArray& name : parts) {
        if (name.isEmpty() || name == "." || name == "..")
            return false;
        names.append(name);
    }
    return true;
}

bool IsRoot(const QString& root, const QString& full)
{
    return Trimmed(full) == root;
}

}  // namespace

std::int64_t LocalItem::ChangeTimeOf(std::int64_t seconds, std::int64_t nanoseconds)
{
    // Nanoseconds since the epoch: (2, 5) gives 2000000005.
    return seconds * 1000000000 + nanoseconds;
}

LocalFacts LocalItem::FactsOf(int fd)
{
    struct statx info {};
    // AT_EMPTY_PATH with an empty name stats the descriptor itself.
    if (::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &info) != 0)
        return Failed(errno);
    return FactsOfStatx(info);
}

LocalFacts LocalItem::Stat(const QString& root, const QString& full)
{
    struct statx info {};
    // The root has no parent below root, so it is statted by its path, following links (flags 0).
    if (IsRoot(root, full)) {
        if (::statx(AT_FDCWD, root.toUtf8().constData(), 0, kStatxMask, &info) != 0)
            return Failed(errno);
        return FactsOfStatx(info);
    }
    QByteArray name;
    int error = 0;
    const FileDescriptor parent = OpenParent(root, full, name, error);
    if (!parent.IsOpen())
        return Failed(error);
    // AT_SYMLINK_NOFOLLOW makes a link at the last name report on the link itself, which then
    // reads as Other.
    if (::statx(parent.Get(), name.constData(), AT_SYMLINK_NOFOLLOW, kStatxMask, &info) != 0)
        return Failed(errno);
    return FactsOfStatx(info);
}

FileDescriptor LocalItem::OpenParent(const QString& root, const QString& full, QByteArray& name, int& error)
{
    QByteArrayList names;
    if (!NamesBelow(root, full, names) || names.isEmpty()) {
        error = EPERM;
        return FileDescriptor();
    }
    // O_PATH descriptors only serve as anchors for the *at calls and need no read permission on
    // the folders.
    FileDescriptor folder(::open(root.toUtf8().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen()) {
        error = errno;
        return FileDescriptor();
    }
    // The last name is kept for the caller, so only the folders before it are walked.
    name = names.takeLast();
    for (const QByteArray& step : names) {
        FileDescriptor next(::openat(folder.Get(), step.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.IsOpen()) {
            error = errno;
            // A link on the way reads as "not a folder"; tell it apart.
            struct stat info {};
            if (error == ENOTDIR && ::fstatat(folder.Get(), step.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                error = ELOOP;
            return FileDescriptor();
        }
        folder = std::move(next);
    }
    return folder;
}

FileDescriptor LocalItem::OpenFile(const QString& root, const QString& full, int& error)
{
    QByteArray name;
    const FileDescriptor parent = OpenParent(root, full, name, error);
    if (!parent.IsOpen())
        return FileDescriptor();
    // Looked at before it is opened: a FIFO or device is never opened.
    struct stat info {};
    if (::fstatat(parent.Get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return FileDescriptor();
    }
    if (!S_ISREG(info.st_mode)) {
        // A link gives ELOOP, a folder EISDIR and any other non-regular item EINVAL.
        error = S_ISLNK(info.st_mode) ? ELOOP : (S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        return FileDescriptor();
    }
    // O_NOFOLLOW and O_NONBLOCK guard the open itself should the name have changed after the look.
    FileDescriptor file(::openat(parent.Get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) {
        error = errno;
        return FileDescriptor();
    }
    // Replaced between the look and the open.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = EINVAL;
        return FileDescriptor();
    }
    return file;
}

FileDescriptor LocalItem::OpenFolder(const QString& root, const QString& full, int& error)
{
    if (IsRoot(root, full)) {
        // The root is opened by its path, since nothing below root can reach it.
        FileDescriptor folder(::open(root.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.IsOpen())
            error = errno;
        return folder;
    }
    QByteArray name;
    const FileDescriptor parent = OpenParent(root, full, name, error);
    if (!parent.IsOpen())
        return FileDescriptor();
    // O_NOFOLLOW makes a link at the last name fail instead of being entered.
    FileDescriptor folder(::openat(parent.Get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen())
        error = errno;
    return folder;
}

FileDescriptor LocalItem::CreateFile(const QString& root, const QString& full, int& error)
{
    QByteArray name;
    const FileDescriptor parent = OpenParent(root, full, name, error);
    if (!parent.IsOpen())
        return FileDescriptor();
    FileDescriptor file(
        ::openat(parent.Get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen())
        error = errno;
    return file;
}

bool LocalItem::MakeFolder(const QString& root, const QString& full, int& error)
{
    QByteArray name;
    const FileDescriptor parent = OpenParent(root, full, name, error);
    if (!parent.IsOpen())
        return false;
    // 0777 is reduced by the process umask.
    if (::mkdirat(parent.Get(), name.constData(), 0777) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool LocalItem::RemoveFile(const QString& root, const QString& full, int& error)
{
    QByteArray name;
    const FileDescriptor parent = OpenParent(root, full, name, error);
    if (!parent.IsOpen())
        return false;
    // With flags 0, only non-folders are removed; a folder makes the call fail.
    if (::unlinkat(parent.Get(), name.constData(), 0) != 0) {
        error = errno;
        return false;
    }
    return true;
}

namespace {

// The two folders a rename works in, each opened without following a link.
struct RenameEnds {
    QByteArray fromName;
    QByteArray toName;
    FileDescriptor fromParent;
    FileDescriptor toParent;

    bool Open(const QString& root, const QString& from, const QString& to, int& error)
    {
        // error holds the code of whichever side fails first.
        fromParent = LocalItem::OpenParent(root, from, fromName, error);
        if (!fromParent.IsOpen())
            return false;
        toParent = LocalItem::OpenParent(root, to, toName, error);
        return toParent.IsOpen();
    }
};

}  // namespace

bool LocalItem::Rename(const QString& root, const QString& from, const QString& to, int& error)
{
    RenameEnds ends;
    if (!ends.Open(root, from, to, error))
        return false;
    // renameat replaces an existing item at the target name.
    if (::renameat(ends.fromParent.Get(), ends.fromName.constData(), ends.toParent.Get(), ends.toName.constData()) !=
        0) {
        error = errno;
        return false;
    }
    return true;
}

bool LocalItem::RenameNoReplace(const QString& root, const QString& from, const QString& to, int& error)
{
    RenameEnds ends;
    if (!ends.Open(root, from, to, error))
        return false;
    const int fromDir = ends.fromParent.Get();
    const int toDir = ends.toParent.Get();
    const char* fromName = ends.fromName.constData();
    const char* toName = ends.toName.constData();
    if (::renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    // Only EINVAL and ENOSYS are taken as lack of the flag. EEXIST and any other error are
    // returned as they are.
    if (error != EINVAL && error != ENOSYS)
        return false;
    // A file system without the flag: a hard link never replaces anything.
    if (::linkat(fromDir, fromName, toDir, toName, 0) != 0) {
        error = errno;
        return false;
    }
    // After the link both names exist. If the old name cannot be unlinked, the new link is removed
    // so that only the original name is left, and error holds the unlink's code.
    if (::unlinkat(fromDir, fromName, 0) != 0) {
        error = errno;
        ::unlinkat(toDir, toName, 0);
        return false;
    }
    return true;
}

bool LocalItem::Exchange(const QString& root, const QString& one, const QString& other, int& error)
{
    RenameEnds ends;
    if (!ends.Open(root, one, other, error))
        return false;
    // RENAME_EXCHANGE swaps the two items in one step, and both of them must exist.
    if (::renameat2(ends.fromParent.Get(), ends.fromName.constData(), ends.toParent.Get(), ends.toName.constData(),
                    RENAME_EXCHANGE) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool LocalItem::Link(const QString& root, const QString& from, const QString& to, int& error)
{
    RenameEnds ends;
    if (!ends.Open(root, from, to, error))
        return false;
    // A hard link fails if the target name exists.
    if (::linkat(ends.fromParent.Get(), ends.fromName.constData(), ends.toParent.Get(), ends.toName.constData(), 0) !=
        0) {
        error = errno;
        return false;
    }
    return true;
}

bool LocalItem::SyncParent(const QString& root, const QString& full, int& error)
{
    QByteArray name;
    const FileDescriptor parent = OpenParent(root, full, name, error);
    if (!parent.IsOpen())
        return false;
    // An O_PATH descriptor cannot be flushed; open the folder itself.
    const FileDescriptor folder(::openat(parent.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Flushing the folder makes the changes to its entries durable.
    if (!folder.IsOpen() || ::fsync(folder.Get()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool LocalItem::SyncFile(int fd, int& error)
{
    if (::fsync(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool LocalItem::SetModificationTime(const QString& root, const QString& full, std::int64_t mtime, int& error)
{
    const FileDescriptor file = OpenFile(root, full, error);
    // Only regular files are reached, because OpenFile refuses any other kind.
    return file.IsOpen() && SetModificationTime(file.Get(), mtime, error);
}

bool LocalItem::SetModificationTime(int fd, std::int64_t mtime, int& error)
{
    // UTIME_OMIT leaves the access time alone, and the new modification time is set in whole
    // seconds with zero nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    if (::futimens(fd, times) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool LocalItem::SetMode(const QString& root, const QString& full, unsigned mode, int& error)
{
    const FileDescriptor file = OpenFile(root, full, error);
    if (!file.IsOpen())
        return false;
    // The mask keeps the permission, setuid, setgid and sticky bits only.
    if (::fchmod(file.Get(), static_cast<mode_t>(mode & 07777)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

unsigned LocalItem::NewFileMode()
{
    // Read, not set and put back: umask() changes the mask of every thread.
    constexpr unsigned usual = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0666 & ~usual;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (!line.startsWith("Umask:"))
            continue;
        bool ok = false;
        // The line reads like "Umask:\t0022", and the text after the label is parsed as octal. A
        // mask of 027 gives 0666 & ~027 = 0640; the fallback 022 gives 0644.
        const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
        return 0666 & ~(ok ? mask : usual);
    }
    return 0666 & ~usual;
}

QString LocalItem::ErrorText(int error)
{
    char buffer[256] = {};
    // The GNU strerror_r returns the text to use, which may be a static string rather than buffer,
    // so its result is what gets converted.
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}
