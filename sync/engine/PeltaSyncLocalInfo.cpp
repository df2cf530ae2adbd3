// PeltaSync: facts of local items, files in use and their snapshots, and
// stored modification times.

#include "sync/engine/PeltaSync.h"

#include "foundation/db/PeltaDb.h"
#include "sync/engine/SyncFolders.h"
#include "sync/rules/FileCopy.h"
#include "sync/rules/FileInUse.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/RecordKey.h"
#include "sync/rules/UploadSnapshot.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folder reads are tried three times, with a 100 ms pause after each failed attempt but the last,
// so a folder that keeps failing costs about 200 ms of waiting before InfoFailed is returned.
constexpr int kFolderAttempts = 3;
constexpr std::chrono::milliseconds kFolderRetryPause{100};

// Formats an errno value for logs as the item library's text for it followed by the number in
// parentheses.
QString ErrorSuffix(int error)
{
    return LocalItem::ErrorText(error) + QLatin1Char('(') + QString::number(error) + QLatin1Char(')');
}

}  // namespace

// The path goes through Relative and back through Full, so a path that cannot be placed in the
// sync folder yields an empty full path and false; only an item that stat reports as a folder
// counts, so a file of that name gives false.
bool PeltaSync::LocalFolderExists(const QString& path) const
{
    const auto folders = Folders();
    const QString full = Full(*folders, Relative(*folders, path, QStringLiteral("PeltaSync::LocalFolderExists")));
    return !full.isEmpty() && LocalItem::Stat(folders->SyncFolder(), full).kind == LocalKind::Folder;
}

// Stat decides the kind; the chosen reader then opens the item again and takes its facts from the
// open descriptor. A missing item, one that cannot be placed, and an item of another kind give
// InfoMissing; only an unreadable one (Unknown) gives InfoFailed. record.kind is set before the
// read, even if the read fails.
int PeltaSync::GetLocalInfo(PeltaRecVfsSyncFile& record)
{
    const auto folders = Folders();
    const QString full = Full(*folders, Relative(*folders, record.path, QStringLiteral("PeltaSync::GetLocalInfo")));
    if (full.isEmpty())
        return InfoMissing;
    const LocalFacts facts = LocalItem::Stat(folders->SyncFolder(), full);
    switch (facts.kind) {
    case LocalKind::Folder:
        record.kind = XFSFolder;
        return ReadFolderInfo(*folders, full, record);
    case LocalKind::File:
        record.kind = XFSFile;
        return ReadFileInfo(*folders, full, record);
    case LocalKind::Other:
        Log(QStringLiteral("PeltaSync::GetLocalInfo:skipped:") + full + QLatin1Char(':') + facts.what, LogGeneral);
        return InfoMissing;
    case LocalKind::Unknown:
        Log(QStringLiteral("PeltaSync::GetLocalInfo:Err:") + full + QLatin1Char(':') + ErrorSuffix(facts.error),
            LogGeneral);
        return InfoFailed;
    case LocalKind::Missing:
        break;
    }
    return InfoMissing;
}

int PeltaSync::GetFileInfo(const QString& full, PeltaRecVfsSyncFile& record)
{
    return ReadFileInfo(*Folders(), full, record);
}

int PeltaSync::ReadFileInfo(const SyncFolders& folders, const QString& full, PeltaRecVfsSyncFile& record)
{
    // Cleared first, so every failure path below leaves the record marked not found.
    record.found = false;
    record.error = false;
    int error = 0;
    const FileDescriptor file = LocalItem::OpenFile(folders.SyncFolder(), full, error);
    // A file another process has in use counts as a failure with EBUSY, and its facts are not
    // read.
    if (file.IsOpen() && FileInUse::Check(file.Get(), full))
        error = EBUSY;
    LocalFacts facts;
    if (file.IsOpen() && error == 0) {
        // Facts come from the descriptor, not the path, so they describe the very item opened;
        // anything but a regular file becomes EINVAL, or the stat error when its kind is unknown.
        facts = LocalItem::FactsOf(file.Get());
        if (facts.kind != LocalKind::File)
            error = facts.kind == LocalKind::Unknown ? facts.error : EINVAL;
    }
    if (!file.IsOpen() || error != 0) {
        Log(QStringLiteral("GetFileInfo:Err:") + full + QLatin1Char(':') + ErrorSuffix(error), LogGeneral);
        return InfoFailed;
    }
    record.kind = XFSFile;
    // Times are narrowed to 32 bits; size, change time and inode are kept whole.
    record.ctime = static_cast<std::int32_t>(facts.ctime);
    record.mtime = static_cast<std::int32_t>(facts.mtime);
    record.size = facts.size;
    record.changeTime = facts.change;
    record.inode = facts.inode;
    record.found = true;
    return InfoFound;
}

int PeltaSync::GetFolderInfo(const QString& full, PeltaRecVfsSyncFile& record)
{
    return ReadFolderInfo(*Folders(), full, record);
}

int PeltaSync::ReadFolderInfo(const SyncFolders& folders, const QString& full, PeltaRecVfsSyncFile& record)
{
    for (int attempt = 1; attempt <= kFolderAttempts; ++attempt) {
        int error = 0;
        const FileDescriptor folder = LocalItem::OpenFolder(folders.SyncFolder(), full, error);
        LocalFacts facts;
        if (folder.IsOpen()) {
            facts = LocalItem::FactsOf(folder.Get());
            if (facts.kind != LocalKind::Folder)
                error = facts.kind == LocalKind::Unknown ? facts.error : ENOTDIR;
        }
        if (folder.IsOpen() && error == 0) {
            record.kind = XFSFolder;
            record.ctime = static_cast<std::int32_t>(facts.ctime);
            record.mtime = static_cast<std::int32_t>(facts.mtime);
            record.found = true;
            return InfoFound;
        }
        Log(QStringLiteral("GetFolderInfo:Err:") + full + QLatin1Char(':') + ErrorSuffix(error), LogGeneral);
        // On a failed attempt only found is reset; kind and the times keep whatever the caller put
        // there.
        record.found = false;
        if (attempt < kFolderAttempts)
            std::this_thread::sleep_for(kFolderRetryPause);
    }
    return InfoFailed;
}

int PeltaSync::SetFileInfo(const QString& full, std::int64_t mtime, std::int64_t* readBack)
{
    const QString root = SyncFolder();
    int error = 0;
    if (!LocalItem::SetModificationTime(root, full, mtime, error)) {
        Log(QStringLiteral("SetFileInfo:Err:") + full + QLatin1Char(':') + ErrorSuffix(error), LogGeneral);
        return InfoFailed;
    }
    // File systems that keep coarser or narrower times (FAT, exFAT, some
    // network mounts) hold a time near mtime, not mtime itself; storing mtime
    // would make the file look changed at every later comparison.
    const LocalFacts facts = LocalItem::Stat(root, full);
    // When the item is no longer a file (or cannot be looked at), the caller gets back the time it
    // asked for; a null readBack skips the read-back value.
    if (readBack != nullptr)
        *readBack = facts.kind == LocalKind::File ? facts.mtime : mtime;
    return InfoFound;
}

// A file that cannot be opened at all counts as locked, as does one FileInUse reports in use.
bool PeltaSync::IsFileLocked(const QString& full)
{
    int error = 0;
    const FileDescriptor file = LocalItem::OpenFile(SyncFolder(), full, error);
    return !file.IsOpen() || FileInUse::Check(file.Get(), full);
}

bool PeltaSync::SnapshotLockedFile(PeltaRecVfsSyncFile& record)
{
    if (record.kind != XFSFile)
        return false;
    // The snapshot's name is built from the key, so a record without a valid key gets no copy.
    if (!RecordKey::IsValid(record.key)) {
        Log(QStringLiteral("PeltaSync::SnapshotLockedFile:no key:") + record.path, LogGeneral);
        return false;
    }
    const auto folders = Folders();
    const QString source =
        Full(*folders, Relative(*folders, record.path, QStringLiteral("PeltaSync::SnapshotLockedFile")));
    if (source.isEmpty() || !EnsureCacheDir())
        return false;
    // No row exists yet: the copy has the key alone and goes to the row that
    // registers the file next.
    const QString snapshot = UploadSnapshot::PendingPathOf(folders->CacheDir(), record.key);
    // Looked at before the copy: a change made while it is taken moves the
    // file's change time past what is recorded.
    const LocalFacts sourceFacts = LocalItem::Stat(folders->SyncFolder(), source);
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    int error = 0;
    if (!FileCopy::Replacing(folders->SyncFolder(), source, snapshot, size, mtime, error)) {
        Log(QStringLiteral("PeltaSync::SnapshotLockedFile:Err:") + source + QLatin1Char(':') + ErrorSuffix(error),
            LogGeneral);
        return false;
    }
    const LocalFacts facts = LocalItem::Stat(folders->SyncFolder(), snapshot);
    record.mtime = static_cast<std::int32_t>(mtime);
    // Size and mtime come from the copy routine; ctime comes from the snapshot's own stat, falling
    // back to the copied mtime when that stat does not report a file.
    record.ctime = static_cast<std::int32_t>(facts.kind == LocalKind::File ? facts.ctime : mtime);
    record.size = size;
    // The source's change time and inode are kept only when the pre-copy look matches the copy:
    // for example, a source of 10 bytes before the copy and a copy of 12 bytes gives changeTime 0
    // and inode 0, so the record is not tied to a state of the source that the copy does not hold.
    // The mtime is compared after the same 32-bit narrowing the record uses.
    const bool sameFile = sourceFacts.kind == LocalKind::File && sourceFacts.size == size &&
                          static_cast<std::int32_t>(sourceFacts.mtime) == static_cast<std::int32_t>(mtime);
    record.changeTime = sameFile ? sourceFacts.change : 0;
    record.inode = sameFile ? sourceFacts.inode : 0;
    SetFileMessage(record.path, FileStateInUse);
    return true;
}

bool PeltaSync::EnsureCacheDir()
{
    const auto folders = Folders();
    if (!folders->IsUsable())
        return false;
    const LocalFacts facts = LocalItem::Stat(folders->SyncFolder(), folders->CacheDir());
    if (facts.kind == LocalKind::Folder)
        return true;
    // A cache path that exists as something other than a folder is logged as EEXIST; an unreadable
    // one, with its stat error; only a missing one is created.
    int error = facts.kind == LocalKind::Unknown ? facts.error : EEXIST;
    if (facts.kind == LocalKind::Missing && LocalItem::MakeFolder(folders->SyncFolder(), folders->CacheDir(), error))
        return true;
    Log(QStringLiteral("PeltaSync::EnsureCacheDir:Err:") + folders->CacheDir() + QLatin1Char(':') + ErrorSuffix(error),
        LogGeneral);
    return false;
}

void PeltaSync::HideFile(const QString& /*full*/) {}

void PeltaSync::SetFileMessage(const QString& path, int state)
{
    status_.SetFileState(path, state);
}

void PeltaSync::UpdateFileMTime(const QString& path, int kind)
{
    const auto folders = Folders();
    const QString full = Full(*folders, Relative(*folders, path, QStringLiteral("PeltaSync::UpdateFileMTime")));
    if (full.isEmpty())
        return;
    // Any kind other than XFSFile is looked for as a folder.
    const LocalKind wanted = kind == XFSFile ? LocalKind::File : LocalKind::Folder;
    // This look happens before GetLocalInfo, so an item replaced by one of the other kind is left
    // alone without a log.
    if (LocalItem::Stat(folders->SyncFolder(), full).kind != wanted)
        return;
    PeltaRecVfsSyncFile record;
    record.kind = kind;
    record.path = path;
    GetLocalInfo(record);
    // GetLocalInfo sets kind from what it finds, so the kind is checked again after the read.
    if (!record.found || record.kind != kind)
        return;
    FillRecordKeys(record);
    // The log line is written only when the guarded store update returns true.
    if (Guarded("PeltaSync::UpdateFileMTime", [&] { db_->RecSetMtime(record.key, kind, record.mtime); }))
        Log(QStringLiteral("PeltaSync::UpdateFileMTime::") + path + QLatin1Char(',') + QString::number(record.mtime),
            LogSync);
}
