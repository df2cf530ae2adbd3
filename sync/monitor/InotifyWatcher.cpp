/*
 * Turns what the kernel's inotify queue reports for a sync folder tree into folder events with
 * relative "\" paths. Open walks the tree and adds one watch per folder. Each ReadOnce then reads
 * a batch, and HandleRecord sends each record to a handler that appends events to the slots_
 * queue. A MOVED_FROM opens a pending slot that holds back later slots until its MOVED_TO arrives
 * or ReleaseExpired settles it, and TakeReady drains only the settled slots at the front.
 * lastThisRead_ and listed_ drop repeated reports within a read and kernel reports of items a
 * listing already gave.
 */
#include "sync/monitor/InotifyWatcher.h"

#include "foundation/Constants.h"
#include "foundation/log/PeltaLog.h"
#include "sync/monitor/MonitorPath.h"
#include "sync/rules/FileKind.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The folder events the monitor asks for on every watched folder.
constexpr std::uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                    IN_EXCL_UNLINK;

// The directory-change action codes the log lines print.
constexpr int ActionAdded = 1;
constexpr int ActionRemoved = 2;
constexpr int ActionModified = 3;
constexpr int ActionOldName = 4;
constexpr int ActionNewName = 5;

// The relative path of the sync folder itself; children are joined onto it, and log lines drop its
// first character with mid(1).
const QString RootPath = QStringLiteral("\\");

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

// Default Options: 100 ms pairing grace, a 64 KiB buffer, no own-change filter, and the real
// inotify_add_watch.
InotifyWatcher::InotifyWatcher(QString root) : InotifyWatcher(std::move(root), Options()) {}

InotifyWatcher::InotifyWatcher(QString root, Options options) : root_(std::move(root)), options_(std::move(options))
{
    // A read into a buffer too small for the next event fails with EINVAL, so room for one header
    // plus a NAME_MAX name and its terminator is the floor.
    const std::size_t least = sizeof(inotify_event) + NAME_MAX + 1;
    const std::size_t bytes = std::max(options_.readBufferBytes, least);
    // Rounded up to whole 8-byte words, so the buffer stays aligned for inotify_event: 65536 bytes
    // give 8192 words, and a 272-byte floor gives 34.
    buffer_.resize((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
}

int InotifyWatcher::SystemWatchLimit()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // toInt yields 0 for text that is not a number, matching the unreadable case.
    return file.readAll().trimmed().toInt();
}

// ---- Opening and walking ----------------------------------------------------

bool InotifyWatcher::Open()
{
    // Nonblocking, so ReadOnce returns at once with EAGAIN when nothing is queued.
    fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_.IsValid()) {
        Log(QStringLiteral("Monitor: cannot create the inotify instance: ") + ErrorText(errno));
        return false;
    }
    const UniqueFd rootFd(::open(root_.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.IsValid()) {
        Log(QStringLiteral("Monitor: cannot open the sync folder ") + root_ + QStringLiteral(": ") +
            ErrorText(errno));
        return false;
    }
    // Stamps listed items; unused here, since the startup walk reports nothing.
    now_ = SteadyClock::now();
    limitLogged_ = false;
    // A null target means the startup walk only adds watches and emits no events.
    WatchFolder(rootFd.Get(), RootPath, table_, nullptr, 0);
    // WatchFolder signals failure only in the log, so success is checked by finding the root in
    // the table.
    const auto rootWd = table_.WatchOf(RootPath);
    if (!rootWd) {
        Log(QStringLiteral("Monitor: cannot watch the sync folder ") + root_);
        return false;
    }
    // Kept so OnSelfEvent and OnWatchGone can tell the sync folder's own reports from a
    // subfolder's.
    rootWd_ = *rootWd;
    Log(QStringLiteral("Monitor: watching ") + root_ + QStringLiteral(" with ") +
        QString::number(table_.Count()) + QStringLiteral(" watches"));
    return true;
}

void InotifyWatcher::WatchFolder(int dirFd, const QString& path, WatchTable& table,
                                 std::vector<PeltaFSQueue>* into, int depth)
{
    // A refused watch still lets the folder be listed, so folders below it can get watches and,
    // with into, its items are reported.
    const int wd = AddWatch(dirFd, path);
    if (wd < 0) {
        WatchRefused(path, errno);
    } else if (!table.Add(wd, path)) {
        // When Add refuses, the folder is not listed, so its subtree is not walked a second time.
        Log(QStringLiteral("Monitor: folder already watched elsewhere, not listed: ") + path);
        return;
    }
    ListFolder(dirFd, path, table, into, depth);
}

void InotifyWatcher::ListFolder(int dirFd, const QString& path, WatchTable& table,
                                std::vector<PeltaFSQueue>* into, int depth)
{
    // closedir closes the descriptor fdopendir takes, so a copy is used; dirFd stays with its
    // owner for the fstatat and openat calls below.
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
        Log(QStringLiteral("Monitor: cannot list ") + path + QStringLiteral(": ") + ErrorText(errno));
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    for (;;) {
        // readdir returns null both at the end and on error; clearing errno first tells the two
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                Log(QStringLiteral("Monitor: listing ") + path + QStringLiteral(" failed: ") + ErrorText(errno));
            break;
        }
        const QByteArray bytes(entry->d_name);
        if (bytes == "." || bytes == "..")
            continue;
        QString name;
        QString reason;
        if (!MonitorPath::DecodeName(bytes, name, reason)) {
            Log(QStringLiteral("Monitor: skipped, ") + reason + QStringLiteral(": ") +
                MonitorPath::Join(path, QString::fromUtf8(bytes)));
            continue;
        }
        const QString child = MonitorPath::Join(path, name);
        // Skipping the cache folder here means it is neither reported nor watched, nor is anything
        // below it.
        if (MonitorPath::IsCacheFolder(child))
            continue;
        struct stat info {};
        // Not following links makes a symbolic link classify as a link, so the type check below
        // skips it.
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            Log(QStringLiteral("Monitor: item vanished while listed: ") + child);
            continue;
        }
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            Log(QStringLiteral("Monitor: skipped ") + FileKind::Name(info.st_mode) + QStringLiteral(": ") + child);
            continue;
        }
        // Only walks that report (a folder that arrived) emit; MarkListed lets the kernel's own
        // later IN_CREATE for this path be dropped. The parent is emitted before its contents,
        // since recursion follows.
        if (into != nullptr && !IsOwnChange(child, SelfChange::Seen::There)) {
            Emit(XMOAdded, child, QString(), *into);
            MarkListed(child, now_);
        }
        if (!S_ISDIR(info.st_mode))
            continue;
        // The root is depth 0, so a folder at depth 128 is watched and one at 129 is not.
        if (depth + 1 > MaxDepth) {
            Log(QStringLiteral("Monitor: folder too deep, not watched: ") + child);
            continue;
        }
        // O_NOFOLLOW refuses the entry if it became a link between fstatat and openat.
        const UniqueFd childFd(::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!childFd.IsValid()) {
            Log(QStringLiteral("Monitor: cannot open folder ") + child + QStringLiteral(": ") + ErrorText(errno));
            continue;
        }
        WatchFolder(childFd.Get(), child, table, into, depth + 1);
    }
    ::closedir(dir);
}

int InotifyWatcher::AddWatch(int dirFd, const QString& path)
{
    // Through the open descriptor, so that the watch lands on the folder that
    // was opened without following links, whatever happened to its path.
    const QByteArray viaFd = "/proc/self/fd/" + QByteArray::number(dirFd);
    const auto add = [&](const char* target, std::uint32_t mask) {
        return options_.addWatch ? options_.addWatch(fd_.Get(), target, mask)
                                 : inotify_add_watch(fd_.Get(), target, mask);
    };
    const int wd = add(viaFd.constData(), WatchMask);
    // The path fallback is used only when the descriptor path is missing because /proc/self/fd
    // does not exist; any other outcome is returned as it is.
    if (wd >= 0 || errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
        return wd;
    // IN_DONT_FOLLOW keeps a link in the final component from being watched in place of the
    // folder.
    return add(MonitorPath::ToFileSystemBytes(root_, path).constData(), WatchMask | IN_DONT_FOLLOW);
}

void InotifyWatcher::WatchRefused(const QString& path, int error)
{
    // Errors other than ENOSPC, the kernel's out-of-watches error, leave the folder unwatched with
    // only a log line and no rescan.
    if (error != ENOSPC) {
        Log(QStringLiteral("Monitor: cannot watch ") + path + QStringLiteral(": ") + ErrorText(error));
        return;
    }
    // limitNoticeDue_ is raised only the first time ever, for TakeLimitReached; rescanWanted_
    // makes the next ReadOnce queue a rescan.
    if (!limitReachedOnce_)
        limitNoticeDue_ = true;
    limitReachedOnce_ = true;
    watchesShort_ = true;
    rescanWanted_ = true;
    // limitLogged_ is cleared by Open, Rewatch and each read, so each gets at most one limit line.
    if (limitLogged_)
        return;
    limitLogged_ = true;
    Log(QStringLiteral("Monitor: watch limit reached (limit ") + QString::number(SystemWatchLimit()) +
        QStringLiteral(", in use ") + QString::number(table_.Count()) +
        QStringLiteral("), folders left to periodic rescans, first: ") + path);
}

UniqueFd InotifyWatcher::OpenFolder(const QString& path) const
{
    // Opens each component below the root with O_NOFOLLOW, so no link along the path is followed;
    // "\a\b" opens a and then b. The first failure leaves current invalid, and that invalid
    // descriptor is returned.
    UniqueFd current(::open(root_.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (!current.IsValid())
            break;
        current.Reset(::openat(current.Get(), part.toUtf8().constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

void InotifyWatcher::UnwatchSubtree(const QString& path)
{
    // RemoveSubtree hands back the descriptors of path and every folder below it.
    for (const int wd : table_.RemoveSubtree(path))
        inotify_rm_watch(fd_.Get(), wd);
}

InotifyWatcher::ItemType InotifyWatcher::Probe(const QString& path, QString& kindName) const
{
    struct stat info {};
    // lstat classifies a link as itself; any failure is treated as the item having gone.
    if (::lstat(MonitorPath::ToFileSystemBytes(root_, path).constData(), &info) != 0)
        return ItemType::Missing;
    if (S_ISREG(info.st_mode))
        return ItemType::File;
    if (S_ISDIR(info.st_mode))
        return ItemType::Folder;
    kindName = FileKind::Name(info.st_mode);
    return ItemType::Other;
}

void InotifyWatcher::Rewatch()
{
    now_ = SteadyClock::now();
    // The walk builds a new table from scratch; adding a watch to a folder already watched returns
    // its existing descriptor, so kept folders reappear in fresh with the same number.
    WatchTable fresh;
    const bool wasShort = watchesShort_;
    watchesShort_ = false;
    limitLogged_ = false;
    const UniqueFd rootFd(::open(root_.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.IsValid())
        WatchFolder(rootFd.Get(), RootPath, fresh, nullptr, 0);
    // Descriptors the walk did not find again belong to folders no longer in the tree.
    for (const int wd : table_.Watches()) {
        if (!fresh.PathOf(wd))
            inotify_rm_watch(fd_.Get(), wd);
    }
    table_ = std::move(fresh);
    // The listing marks are cleared because this walk lists nothing into events, so no kernel
    // report can duplicate one.
    listed_.clear();
    listedOrder_.clear();
    rescanWanted_ = false;  // the one below covers it
    // The recovery line is logged only when watches were short before and the whole walk
    // succeeded.
    if (wasShort && !watchesShort_)
        Log(QStringLiteral("Monitor: every folder is watched again (") + QString::number(table_.Count()) +
            QStringLiteral(" watches)"));
    QueueRescan();
}

// ---- Reading ----------------------------------------------------------------

bool InotifyWatcher::ReadOnce(SteadyTime now)
{
    if (!fd_.IsValid() || rootGone_)
        return false;
    char* bytes = reinterpret_cast<char*>(buffer_.data());
    // The buffer holds words, so its size is converted to bytes.
    const ssize_t got = ::read(fd_.Get(), bytes, buffer_.size() * sizeof(std::uint64_t));
    if (got < 0) {
        // EAGAIN means the queue is empty and EINTR is retried on the next poll; neither is
        // logged.
        if (errno != EAGAIN && errno != EINTR)
            Log(QStringLiteral("Monitor: read failed: ") + ErrorText(errno));
        return false;
    }
    if (got == 0)
        return false;
    now_ = now;
    limitLogged_ = false;
    // Cleared per read, so "once per path" deduplication and replacement detection apply within
    // one read only.
    lastThisRead_.clear();
    ExpireListed(now);
    // Each record is a header plus len name bytes; the loop stops when less than a header remains
    // or the root has gone.
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got && !rootGone_;) {
        inotify_event header{};
        // Copying the header reads it whatever its alignment within the buffer.
        std::memcpy(&header, bytes + offset, sizeof header);
        const ssize_t next = offset + static_cast<ssize_t>(sizeof header + header.len);
        // The following record's offset, only for logging, and 0 for the last: with got 64 and two
        // records of len 16, the values are 32 and then 0.
        const int nextOffset = next < got ? static_cast<int>(next) : 0;
        HandleRecord(header, bytes + offset + sizeof header, nextOffset, now);
        offset = next;
    }
    if (rootGone_) {
        slots_.clear();  // the folder is gone; what it reported last is not acted on
        return true;
    }
    // A rewatch takes precedence, since it queues its own full rescan.
    if (std::exchange(rewatchWanted_, false)) {
        Rewatch();
    } else if (std::exchange(rescanWanted_, false)) {
        QueueRescan();
    }
    return true;
}

void InotifyWatcher::HandleRecord(const inotify_event& header, const char* name, int nextOffset, SteadyTime now)
{
    // The overflow record carries no folder, so it is handled before the table lookup.
    if (header.mask & IN_Q_OVERFLOW) {
        OnOverflow();
        return;
    }
    // IN_IGNORED follows a watch's removal, whether explicit or through the folder's deletion.
    if (header.mask & IN_IGNORED) {
        OnWatchGone(header.wd);
        return;
    }
    const auto folder = table_.PathOf(header.wd);
    if (!folder)
        return;  // a watch already given up
    // A report from inside a folder whose move away is still pending settles that move as a
    // removal, and the report itself is dropped.
    if (SettleMovedOut(*folder))
        return;
    // The kernel pads names with NUL bytes up to len; a zero len marks an event about the watched
    // folder itself.
    const QByteArray nameBytes(name, static_cast<qsizetype>(header.len ? ::strnlen(name, header.len) : 0));
    if (nameBytes.isEmpty()) {
        OnSelfEvent(header.wd, header.mask);
        return;
    }
    const Record record = MakeRecord(*folder, nameBytes, (header.mask & IN_ISDIR) != 0);
    // Moves are dispatched before the usable check, so both sides can still be paired when one is
    // unusable.
    if (header.mask & IN_MOVED_FROM) {
        OnMovedFrom(header.cookie, record, nextOffset, now);
        return;
    }
    if (header.mask & IN_MOVED_TO) {
        OnMovedTo(header.cookie, record, nextOffset);
        return;
    }
    if (!record.usable)
        return;
    if (header.mask & IN_CREATE) {
        // An own creation still goes to OnCreated so that a folder the engine made gets a watch.
        const bool own = IsOwnChange(record.path, SelfChange::Seen::There);
        if (!own)
            LogRecord(nextOffset, ActionAdded, record.path);
        OnCreated(record, own);
    } else if (header.mask & IN_DELETE) {
        if (IsOwnChange(record.path, SelfChange::Seen::Gone))
            return;
        LogRecord(nextOffset, ActionRemoved, record.path);
        OnDeleted(record);
    } else if (header.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
        const auto last = LastThisRead(record.path);
        // Modify, close-write and attribute reports of one path in a read give a single modified
        // event, since Emit remembers it.
        if ((last && last->kind == XMOModified) || IsOwnChange(record.path, SelfChange::Seen::There))
            return;
        LogRecord(nextOffset, ActionModified, record.path);
        OnModified(record);
    }
}

InotifyWatcher::Record InotifyWatcher::MakeRecord(const QString& folder, const QByteArray& name, bool isDir)
{
    Record record;
    record.isDir = isDir;
    QString decoded;
    QString reason;
    // An undecodable name leaves usable false; the path keeps its lossy form for the log only.
    if (!MonitorPath::DecodeName(name, decoded, reason)) {
        record.path = MonitorPath::Join(folder, QString::fromUtf8(name));
        Log(QStringLiteral("Monitor: skipped, ") + reason + QStringLiteral(": ") + record.path);
        return record;
    }
    record.path = MonitorPath::Join(folder, decoded);
    record.usable = !MonitorPath::IsCacheFolder(record.path);
    return record;
}

void InotifyWatcher::OnSelfEvent(int wd, std::uint32_t mask)
{
    // IN_UNMOUNT reaches every watch, so only the root's own report ends monitoring.
    if (wd != rootWd_ || !(mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)))
        return;  // a subfolder's own report; its parent reports the change
    rootGone_ = true;
    Log(QStringLiteral("Monitor: the sync folder was removed, moved or unmounted, monitoring ends: ") + root_);
}

void InotifyWatcher::OnWatchGone(int wd)
{
    // Removed even for the root, so later records for this descriptor are dropped by the table
    // lookup.
    table_.Remove(wd);
    if (wd != rootWd_ || rootGone_)
        return;
    rootGone_ = true;
    Log(QStringLiteral("Monitor: the sync folder is no longer watched, monitoring ends: ") + root_);
}

void InotifyWatcher::OnOverflow()
{
    Log(QStringLiteral("Monitor: event queue overflow, events were lost; full rescan"));
    // After an overflow a waiting partner may never come, so pending moves are settled as
    // removals.
    for (Slot& slot : slots_) {
        if (slot.pending)
            SettleGone(slot);
    }
    // Deferred to the end of ReadOnce, where Rewatch rebuilds the table and queues the rescan.
    rewatchWanted_ = true;
}

void InotifyWatcher::OnCreated(const Record& record, bool own)
{
    if (ConsumeListed(record.path))
        return;  // the listing of its new folder reported it already
    const auto last = LastThisRead(record.path);
    Arrived(record.path, record.isDir, Tail(), own);
    // A removal then a creation of the other kind in one read is still reported as an addition;
    // only the replacement is logged.
    if (last && last->kind == XMORemoved && last->isDir != record.isDir) {
        const QString what = last->isDir ? QStringLiteral("folder replaced by a file: ")
                                         : QStringLiteral("file replaced by a folder: ");
        Log(QStringLiteral("Monitor: ") + what + record.path);
    }
}

void InotifyWatcher::OnDeleted(const Record& record)
{
    ConsumeListed(record.path);
    if (record.isDir)
        table_.RemoveSubtree(record.path);  // the kernel drops those watches itself
    Emit(XMORemoved, record.path, QString(), Tail());
    // Remembered so a creation later in the same read can detect a replacement.
    Remember(record.path, XMORemoved, record.isDir);
}

void InotifyWatcher::OnModified(const Record& record)
{
    ConsumeListed(record.path);
    QString kindName;
    if (Probe(record.path, kindName) == ItemType::Other) {
        Log(QStringLiteral("Monitor: skipped ") + kindName + QStringLiteral(": ") + record.path);
        // Remembered as modified, so further reports of this path in the read are dropped without
        // another probe and log line.
        Remember(record.path, XMOModified, false);
        return;
    }
    Emit(XMOModified, record.path, QString(), Tail());
}

void InotifyWatcher::OnMovedFrom(std::uint32_t cookie, const Record& record, int nextOffset, SteadyTime now)
{
    Slot slot;
    slot.pending = true;
    slot.cookie = cookie;
    slot.oldPath = record.path;
    slot.oldUsable = record.usable;
    slot.isDir = record.isDir;
    // Slots after this one wait behind it until the MOVED_TO arrives or the deadline passes.
    slot.deadline = now + options_.pairGrace;
    if (record.usable) {
        // A name moved away no longer suppresses a later kernel creation report of it.
        ConsumeListed(record.path);
        slot.oldOwn = IsOwnChange(record.path, SelfChange::Seen::Gone);
        if (!slot.oldOwn)
            LogRecord(nextOffset, ActionOldName, record.path);
    }
    slots_.push_back(std::move(slot));
}

void InotifyWatcher::OnMovedTo(std::uint32_t cookie, const Record& record, int nextOffset)
{
    if (record.usable)
        LogRecord(nextOffset, ActionNewName, record.path);
    // Any pending slot with the cookie matches, including one from an earlier read.
    const auto partner = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& slot) {
        return slot.pending && slot.cookie == cookie;
    });
    if (partner != slots_.end()) {
        SettlePair(*partner, record);
        return;
    }
    // An unpaired new name is an addition, unless it is unusable or the listing already reported
    // it.
    if (!record.usable || ConsumeListed(record.path))
        return;
    Arrived(record.path, record.isDir, Tail(), IsOwnChange(record.path, SelfChange::Seen::There));
}

bool InotifyWatcher::SettleMovedOut(const QString& folder)
{
    // The halves of a move are queued together and the moved folder's own
    // reports only after them: a report from inside a folder whose old name
    // still waits means it left the tree.
    for (Slot& slot : slots_) {
        if (slot.pending && slot.isDir && slot.oldUsable && MonitorPath::IsWithin(folder, slot.oldPath)) {
            SettleGone(slot);
            return true;
        }
    }
    return false;
}

void InotifyWatcher::SettlePair(Slot& slot, const Record& arrived)
{
    slot.pending = false;
    // Both sides unusable: nothing is reported.
    if (!slot.oldUsable && !arrived.usable)
        return;
    if (!arrived.usable) {
        SettleGone(slot);  // moved into the cache folder or to a name the system cannot hold
        return;
    }
    if (!slot.oldUsable) {
        // Coming from an unusable name, it is an addition, placed in the slot's events to keep
        // kernel order.
        Arrived(arrived.path, arrived.isDir, slot.events, IsOwnChange(arrived.path, SelfChange::Seen::There));
        return;
    }
    // A folder renamed before its creation was read was never watched nor
    // listed: it is, under its new name, after its move is reported.
    const bool neverWatched = slot.isDir && !table_.WatchOf(slot.oldPath);
    if (slot.isDir)
        table_.MoveSubtree(slot.oldPath, arrived.path);
    const bool reported = ReportPair(slot, arrived);
    if (neverWatched && reported)
        WatchArrived(arrived.path, slot.events, slot.oldOwn && IsOwnChange(arrived.path, SelfChange::Seen::There));
}

bool InotifyWatcher::ReportPair(Slot& slot, const Record& arrived)
{
    // The engine marks both names of a move of its own. A move from a name
    // it marked to one it did not is the user's, made right after the
    // engine's change there: left out, it would be lost.
    if (slot.oldOwn && IsOwnChange(arrived.path, SelfChange::Seen::There))
        return true;
    // The old name was not logged when it was marked as the engine's, so it is logged now with
    // offset 0.
    if (slot.oldOwn)
        LogRecord(0, ActionOldName, slot.oldPath);
    QString kindName;
    if (Probe(arrived.path, kindName) == ItemType::Other) {
        Log(QStringLiteral("Monitor: skipped ") + kindName + QStringLiteral(": ") + arrived.path);
        return false;
    }
    // A move onto its own name is reported as a content change.
    if (slot.oldPath == arrived.path) {
        Emit(XMOModified, arrived.path, QString(), slot.events);
        return true;
    }
    // A rename event carries both names, old first.
    Emit(XMORenameOldName, slot.oldPath, arrived.path, slot.events);
    return true;
}

void InotifyWatcher::SettleGone(Slot& slot)
{
    slot.pending = false;
    // An unusable old name was never reported, so nothing is removed.
    if (!slot.oldUsable)
        return;
    if (slot.isDir)
        UnwatchSubtree(slot.oldPath);  // it still exists elsewhere: stop hearing from it
    if (!slot.oldOwn)
        Emit(XMORemoved, slot.oldPath, QString(), slot.events);
    Remember(slot.oldPath, XMORemoved, slot.isDir);
}

void InotifyWatcher::Arrived(const QString& path, bool isDir, std::vector<PeltaFSQueue>& into, bool own)
{
    QString kindName;
    const ItemType type = Probe(path, kindName);
    if (type == ItemType::Other) {
        Log(QStringLiteral("Monitor: skipped ") + kindName + QStringLiteral(": ") + path);
        return;
    }
    if (!own) {
        Emit(XMOAdded, path, QString(), into);
        // A path already gone falls back to the kernel's folder flag; otherwise the probe decides.
        Remember(path, XMOAdded, type == ItemType::Missing ? isDir : type == ItemType::Folder);
    }
    // Only a folder still present on disk is watched.
    if (type == ItemType::Folder)
        WatchArrived(path, into, own);
}

void InotifyWatcher::WatchArrived(const QString& path, std::vector<PeltaFSQueue>& into, bool own)
{
    const UniqueFd folderFd = OpenFolder(path);
    if (!folderFd.IsValid()) {
        Log(QStringLiteral("Monitor: new folder vanished before it was watched: ") + path);
        return;
    }
    // Depth counts separators: "\a\b" has depth 2, matching ListFolder's count from the root.
    const int depth = static_cast<int>(path.count(QLatin1Char('\\')));
    if (depth > MaxDepth) {
        Log(QStringLiteral("Monitor: folder too deep, not watched: ") + path);
        return;
    }
    // A folder the engine made itself is watched, but what is in it is its own.
    WatchFolder(folderFd.Get(), path, table_, own ? nullptr : &into, depth);
}

void InotifyWatcher::ReleaseExpired(SteadyTime now)
{
    for (Slot& slot : slots_) {
        // Settled slots stay in the queue in order until TakeReady drains them.
        if (slot.pending && slot.deadline <= now)
            SettleGone(slot);
    }
}

std::optional<SteadyTime> InotifyWatcher::NextDeadline() const
{
    std::optional<SteadyTime> next;
    for (const Slot& slot : slots_) {
        // The earliest deadline among pending slots, or none when no move waits.
        if (slot.pending && (!next || slot.deadline < *next))
            next = slot.deadline;
    }
    return next;
}

std::vector<PeltaFSQueue> InotifyWatcher::TakeReady()
{
    std::vector<PeltaFSQueue> ready;
    // Draining stops at the first pending slot, so events after a waiting move stay held.
    while (!slots_.empty() && !slots_.front().pending) {
        for (PeltaFSQueue& event : slots_.front().events)
            ready.push_back(std::move(event));
        slots_.pop_front();
    }
    return ready;
}

// ---- Events -----------------------------------------------------------------

void InotifyWatcher::Emit(int kind, const QString& path, const QString& path2, std::vector<PeltaFSQueue>& into)
{
    if (kind == XMOAdded)
        AppLog.Write(QStringLiteral("DirMon:Added   :") + path.mid(1), LogMonitor);
    else if (kind == XMOModified)
        AppLog.Write(QStringLiteral("DirMon:Modified:") + path.mid(1), LogMonitor);
    // Every emitted event is remembered, with isDir false.
    into.emplace_back(kind, path, path2);
    Remember(path, kind, false);
}

void InotifyWatcher::QueueRescan()
{
    Log(QStringLiteral("Monitor: full rescan of \\ queued"));
    // Appended at the tail, so the rescan comes after the events already queued.
    Tail().emplace_back(XMOResyncLocal, RootPath);
}

std::vector<PeltaFSQueue>& InotifyWatcher::Tail()
{
    // A new slot is opened when the last one is pending, so new events wait behind it; otherwise
    // the last settled slot is extended.
    if (slots_.empty() || slots_.back().pending)
        slots_.emplace_back();
    return slots_.back().events;
}

bool InotifyWatcher::IsOwnChange(const QString& path, SelfChange::Seen seen) const
{
    // An empty test treats nothing as the engine's own change.
    return options_.isOwnChange && options_.isOwnChange(path, seen);
}

void InotifyWatcher::Remember(const QString& path, int kind, bool isDir)
{
    // insert overwrites, so only the latest event of each path is kept.
    lastThisRead_.insert(path, LastEvent{kind, isDir});
}

std::optional<InotifyWatcher::LastEvent> InotifyWatcher::LastThisRead(const QString& path) const
{
    const auto found = lastThisRead_.constFind(path);
    if (found == lastThisRead_.constEnd())
        return std::nullopt;
    return found.value();
}

// ---- Items reported by a listing ----------------------------------------------

void InotifyWatcher::MarkListed(const QString& path, SteadyTime now)
{
    listed_.insert(path, now);
    // listedOrder_ keeps marks in time order for expiry; marking a path again leaves an older
    // entry whose stamp no longer matches.
    listedOrder_.emplace_back(now, path);
}

bool InotifyWatcher::ConsumeListed(const QString& path)
{
    return listed_.remove(path) > 0;
}

void InotifyWatcher::ExpireListed(SteadyTime now)
{
    // Drops marks older than ListedLifetime; a path is removed only when its stamp matches, so a
    // newer mark of it survives.
    while (!listedOrder_.empty() && now - listedOrder_.front().first > ListedLifetime) {
        const auto& [stamp, path] = listedOrder_.front();
        const auto found = listed_.constFind(path);
        if (found != listed_.constEnd() && found.value() == stamp)
            listed_.remove(path);
        listedOrder_.pop_front();
    }
}

// ---- Logging ------------------------------------------------------------------

void InotifyWatcher::LogRecord(int nextOffset, int action, const QString& path) const
{
    // get= shows the offset of the following record in the read, 0 for the last one.
    AppLog.Write(QStringLiteral("Monitor: get=") + QString::number(nextOffset) + QStringLiteral(",") +
                     XMOName(MapFileAction(action)) + QStringLiteral(":") + path.mid(1),
                 LogMonitor);
}

void InotifyWatcher::Log(const QString& text)
{
    AppLog.Write(text, LogMonitor);
}
