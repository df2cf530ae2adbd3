/*
 * Reads one folder's entries for the sync engine, and answers whether a folder holds anything
 * besides one name. Read opens the folder through LocalItem::OpenFolder and takes the folder's own
 * facts and mtime from the open descriptor. ReadEntries then walks a duplicate of that descriptor
 * with readdir and looks at each name with statx relative to the folder, without following links.
 * A test hook kept in a mutex-guarded global can fail Read for chosen paths before anything is
 * opened; Override sets or clears it, and FaultFor consults it.
 */
#include "sync/rules/LocalListing.h"

#include "foundation/log/PeltaLog.h"
#include "sync/rules/FileKind.h"
#include "sync/rules/PathGuard.h"

#include <QByteArray>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex faultMutex;
// The test hook is shared by all threads; it is empty by default, which lets every listing read
// the disk.
LocalListing::Fault fault;

int FaultFor(const QString& full)
{
    // The function is copied under the lock and called outside it, so a hook that calls Override
    // cannot deadlock and a concurrent Override cannot replace it mid-call. With no hook set the
    // answer is 0, which means read normally.
    LocalListing::Fault test;
    {
        std::lock_guard lock(faultMutex);
        test = fault;
    }
    return test ? test(full) : 0;
}

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

void Log(const QString& where, const QString& text, const QString& path)
{
    AppLog.Write(where + QLatin1Char(':') + text + QLatin1Char(':') + path, LogGeneral);
}

// A second descriptor of the folder for readdir, which takes it over.
Dir OpenStream(int folderFd, int& error)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate; the caller's descriptor stays open for statx and is closed by its own
    // FileDescriptor.
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = errno;
        return Dir();
    }
    Dir dir(::fdopendir(copy));
    if (!dir) {
        // When fdopendir fails it has not taken the copy, so the copy is closed here; error keeps
        // fdopendir's errno because errno was saved before close.
        error = errno;
        ::close(copy);
    }
    return dir;
}

}  // namespace

LocalListing LocalListing::Read(const QString& root, const QString& full, const QString& where)
{
    LocalListing listing;
    // A non-zero injected errno skips opening; error starts at that value, so the listing fails
    // with it.
    const int injected = FaultFor(full);
    int error = injected;
    FileDescriptor folder;
    if (injected == 0)
        folder = LocalItem::OpenFolder(root, full, error);
    // With an injected fault, outcome_ stays Failed even for ENOENT, because Missing is decided
    // only after a real open.
    if (!folder.IsOpen()) {
        listing.error_ = error;
        // Gone only when nothing at all is there: a link or a file in the
        // folder's place cannot be listed, but it is not nothing.
        if ((error == ENOENT || error == ENOTDIR) && injected == 0 &&
            LocalItem::Stat(root, full).kind == LocalKind::Missing)
            listing.outcome_ = Outcome::Missing;
        return listing;
    }
    const LocalFacts facts = LocalItem::FactsOf(folder.Get());
    if (facts.kind != LocalKind::Folder) {
        // When FactsOf could not look (Unknown), its errno is passed on; any other kind that is
        // not a folder is reported as ENOTDIR, and the listing stays Failed.
        listing.error_ = facts.kind == LocalKind::Unknown ? facts.error : ENOTDIR;
        return listing;
    }
    // Taken from the open descriptor before any entry is read.
    listing.folderMtime_ = facts.mtime;
    listing.ReadEntries(folder.Get(), full, where);
    return listing;
}

void LocalListing::ReadEntries(int folderFd, const QString& full, const QString& where)
{
    int error = 0;
    const Dir dir = OpenStream(folderFd, error);
    if (!dir) {
        error_ = error;
        return;
    }
    // A full of "/a" gives the prefix "/a/"; a full already ending in "/" is used as it is. Only
    // log lines use the prefix.
    const QString prefix = full.endsWith(QLatin1Char('/')) ? full : full + QLatin1Char('/');
    for (;;) {
        // readdir returns null both at the end and on an error; clearing errno first tells the two
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                error_ = errno;
                return;
            }
            break;
        }
        const QByteArray bytes(entry->d_name);
        if (bytes == "." || bytes == "..")
            continue;
        // A refused name is logged and left out of present_ as well as items_.
        const QString reason = PathGuard::CheckDiskName(bytes);
        if (!reason.isEmpty()) {
            PathGuard::LogRefused(where, prefix + QString::fromUtf8(bytes), reason);
            continue;
        }
        const QString name = QString::fromUtf8(bytes);
        // The name is added before statx, so an entry that turns out unreadable, or not a file or
        // folder, still counts as present.
        present_.insert(name);
        struct statx info {};
        constexpr unsigned wanted = STATX_TYPE | STATX_MTIME | STATX_SIZE | STATX_CTIME | STATX_INO;
        // The look goes through the folder descriptor with AT_SYMLINK_NOFOLLOW, so a link entry is
        // described itself and the name is not resolved again from root.
        if (::statx(folderFd, entry->d_name, AT_SYMLINK_NOFOLLOW, wanted, &info) != 0) {
            Log(where, QStringLiteral("cannot look at ") + LocalItem::ErrorText(errno), prefix + name);
            unreadable_.append(name);
            continue;
        }
        LocalEntry item;
        item.name = name;
        // Only whole seconds are kept; the nanoseconds are dropped from a listing entry.
        item.mtime = info.stx_mtime.tv_sec;
        item.change = LocalItem::ChangeTimeOf(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec);
        item.inode = static_cast<std::int64_t>(info.stx_ino);
        if (S_ISREG(info.stx_mode)) {
            item.kind = LocalKind::File;
            item.size = static_cast<std::int64_t>(info.stx_size);
        } else if (S_ISDIR(info.stx_mode)) {
            item.kind = LocalKind::Folder;
        } else {
            // Links, FIFOs, sockets and devices are logged and kept only in present_.
            Log(where, QStringLiteral("skipped ") + FileKind::Name(info.stx_mode), prefix + name);
            continue;
        }
        items_.push_back(std::move(item));
    }
    // Reached only when readdir ended with errno 0; every early return leaves outcome_ Failed with
    // error_ set.
    outcome_ = Outcome::Complete;
}

bool LocalListing::HasEntries(const QString& folder, const QString& except, int& error)
{
    // This path is opened directly, not reached from a root one name at a time.
    FileDescriptor opened(::open(folder.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.IsOpen()) {
        error = errno;
        return false;
    }
    const Dir dir = OpenStream(opened.Get(), error);
    if (!dir)
        return false;
    const QByteArray skipped = except.toUtf8();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        // At the end with errno 0, error becomes 0 and the answer is false, because only ".", ".."
        // and except were there. A read error also gives false, but with its errno.
        if (entry == nullptr) {
            error = errno;
            return false;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && name != skipped)
            return true;
    }
}

void LocalListing::Override(Fault test)
{
    std::lock_guard lock(faultMutex);
    // An empty function makes FaultFor answer 0 again.
    fault = std::move(test);
}
