#include "sync/engine/RemoteRecycle.h"

#include "foundation/Constants.h"
#include "foundation/Interleave.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "sync/engine/PeltaSync.h"
#include "sync/engine/RecordWithCounts.h"
#include "sync/engine/ShellNotice.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/LocalListing.h"
#include "sync/rules/MountedFolder.h"
#include "sync/rules/SafeReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

const QString kWhere = QStringLiteral("PeltaSync:ResyncJournal:recycle");

QString Join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('\\') + name;
}

}  // namespace

RemoteRecycle::RemoteRecycle(PeltaSync& engine, MountedFolder& mounted)
    : engine_(engine), mounted_(mounted), root_(engine.SyncFolder())
{
}

QString RemoteRecycle::Full(const QString& path) const
{
    return engine_.ToLocalPath(path);
}

bool RemoteRecycle::MayDelete(const QString& path)
{
    if (!engine_.IsRunning())
        return false;
    const MountedFolder::State state = mounted_.Check();
    if (state == MountedFolder::State::Mounted)
        return true;
    PeltaSync::Log(kWhere + QStringLiteral(":sync folder ") + MountedFolder::StateName(state) +
                       QStringLiteral(", nothing removed:") + path,
                   LogGeneral);
    return false;
}

// ---- A file -----------------------------------------------------------------------------

RemoteRecycle::Result RemoteRecycle::File(const QString& path)
{
    if (!MayDelete(path))
        return Result::Stopped;
    return RemoveFile(path, true);
}

RemoteRecycle::Result RemoteRecycle::OwnFile(const QString& path)
{
    if (!engine_.IsRunning())
        return Result::Stopped;
    const LocalChangeLock looking(engine_.Flight().LocalChanges());
    if ((ownNewer_ && ownNewer_(path)) || !engine_.FileHereAsRecorded(path))
        return Result::Removed;
    PeltaSync::Log(kWhere + QStringLiteral(":an own deletion landed on a file still here as recorded, sent again:") +
                       path,
                   LogSync);
    KeepForUpload(path);
    return Result::Kept;
}

RemoteRecycle::Result RemoteRecycle::RemoveFile(const QString& path, bool queueKept, Batch* batch)
{
    const LocalChangeLock removing(engine_.Flight().LocalChanges());
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = path;
    bool found = false;
    bool contentOpen = true;
    bool downloadRows = true;
    if (batch) {
        const auto known = batch->subtree.Files().constFind(path);
        found = known != batch->subtree.Files().constEnd();
        if (found)
            stored = *known;
        contentOpen = batch->subtree.ContentOpen(path);
        downloadRows = batch->subtree.DownloadRows(path);
    } else {
        // The record, the open rows of this side's content and whether a
        // download waits, in one read.
        RecordWithCounts read(path);
        const int open = read.AddCount(PeltaSync::LocalContentOpenSql(path));
        const int downloads = read.AddCount(PeltaSync::DownloadRowsSql(path));
        if (!read.Read(engine_.Db()))
            return Result::Failed;
        found = read.Record().found;
        if (found)
            stored = read.Record();
        contentOpen = read.CountAt(open) > 0;
        downloadRows = read.CountAt(downloads) > 0;
    }
    const QString full = Full(path);
    Interleave::Point("recycle.look");
    const LocalFacts facts = LocalItem::Stat(root_, full);
    switch (facts.kind) {
    case LocalKind::Missing:
        ForgetFile(path, found, downloadRows, batch);
        return Result::Removed;
    case LocalKind::File:
        break;
    case LocalKind::Folder:
    case LocalKind::Other:
        PeltaSync::Log(kWhere + QStringLiteral(":not a file here, left alone:") + path, LogGeneral);
        if (found && batch)
            batch->files.insert(path);
        else if (found)
            engine_.Db().RecDelete(path, XFSFile);
        return Result::Kept;
    case LocalKind::Unknown:
        PeltaSync::Log(kWhere + QStringLiteral(":cannot look at ") + path + QLatin1Char(':') +
                           LocalItem::ErrorText(facts.error),
                       LogGeneral);
        return Result::Failed;
    }

    // The marks are read after the record: an upload that gave it its
    // version is marked. A row of this side's content still open was read
    // (with the record) before the marks: one that lands in between is
    // marked before it ends.
    if (ownNewer_ && ownNewer_(path)) {
        PeltaSync::Log(kWhere + QStringLiteral(":went up from here after the recycling, kept:") + path, LogGeneral);
        return Result::Kept;
    }
    const SafeReplace::Stored record = SafeReplace::Stored::Of(stored, found);
    if (!SafeReplace::Matches(facts, record, contentOpen)) {
        PeltaSync::Log(kWhere + QStringLiteral(":changed here, kept for upload:") + path, LogGeneral);
        if (queueKept)
            KeepForUpload(path);
        return Result::Kept;
    }
    if (!engine_.EnsureCacheDir())
        return Result::Failed;
    PeltaRequestObject& status = engine_.Status();
    status.FileMon(path, PeltaRequestObject::SelfChangeMark, false);
    const SafeReplace::RemovalResult removal =
        SafeReplace::RemoveIfMatches(root_, full, AsideOf(path), record, contentOpen, QDateTime::currentDateTime());
    switch (removal.outcome) {
    case SafeReplace::Removal::Removed:
        status.FileMon(path, 0, false);
        ForgetFile(path, true, downloadRows, batch);
        engine_.SetIcon(path, XICODel);
        ShellNotice::ItemUpdated(path);
        if (queueKept)
            KeepWrittenMeanwhile(path);
        return Result::Removed;
    case SafeReplace::Removal::Kept:
        status.FileMon(path, 0, false);
        PeltaSync::Log(kWhere + QStringLiteral(":changed here during the removal, kept for upload:") + path,
                       LogGeneral);
        if (queueKept)
            KeepForUpload(path);
        return Result::Kept;
    case SafeReplace::Removal::Failed:
        break;
    }
    status.FileMon(path, 0, false);
    PeltaSync::Log(kWhere + QStringLiteral(":cannot remove ") + path + QLatin1Char(':') +
                       LocalItem::ErrorText(removal.error),
                   LogGeneral);
    return Result::Failed;
}

// The record of a file gone here, and its downloads: dropped now, or with
// a batch when the batch is flushed. Without a batch, found and
// downloadRows are what the read under this hold of the lock saw: no
// statement is made for a row it did not find.
void RemoteRecycle::ForgetFile(const QString& path, bool found, bool downloadRows, Batch* batch)
{
    if (!batch) {
        if (found)
            engine_.Db().RecDelete(path, XFSFile);
        DropDownloads(path, downloadRows);
        return;
    }
    if (found)
        batch->files.insert(path);
    engine_.Status().CancelTransfer(path);
    batch->dropped << path;
    if (downloadRows)
        batch->droppedRows << path;
}

// Where a file goes while it is looked at a last time before its removal.
QString RemoteRecycle::AsideOf(const QString& path) const
{
    return engine_.CacheDir() + QStringLiteral("/.") + engine_.RecordKey(path) + QStringLiteral(".removing");
}

// A file made at the name while it was marked as the engine's own change:
// its events were not taken, and it goes up as new.
void RemoteRecycle::KeepWrittenMeanwhile(const QString& path)
{
    if (LocalItem::Stat(root_, Full(path)).kind != LocalKind::File)
        return;
    PeltaSync::Log(kWhere + QStringLiteral(":written here during the removal, kept for upload:") + path, LogGeneral);
    KeepForUpload(path);
}

// A download of the file, running or waiting, and what it fetched so far
// are of no use now.
void RemoteRecycle::DropDownloads(const QString& path, bool rowsOpen)
{
    engine_.Status().CancelTransfer(path);
    engine_.DropWaitingDownload(path, engine_.RecordKey(path), rowsOpen);
}

// ---- A folder -----------------------------------------------------------------------------

RemoteRecycle::Result RemoteRecycle::Folder(const QString& path)
{
    if (!MayDelete(path))
        return Result::Stopped;
    Interleave::Point("recycle.look");
    const LocalFacts facts = LocalItem::Stat(root_, Full(path));
    switch (facts.kind) {
    case LocalKind::Missing:
        ForgetGoneRows(path);
        return Result::Removed;
    case LocalKind::Folder:
        break;
    case LocalKind::File:
    case LocalKind::Other:
        PeltaSync::Log(kWhere + QStringLiteral(":not a folder here, left alone:") + path, LogGeneral);
        ForgetGoneRows(path);
        return Result::Kept;
    case LocalKind::Unknown:
        PeltaSync::Log(kWhere + QStringLiteral(":cannot look at ") + path + QLatin1Char(':') +
                           LocalItem::ErrorText(facts.error),
                       LogGeneral);
        return Result::Failed;
    }

    return RecycleFolder(path);
}

// One hold of the local change lock for the whole subtree: each item is
// still tested and acted on with no local change recorded in between, and
// what the store holds there is read once, before anything is touched.
RemoteRecycle::Result RemoteRecycle::RecycleFolder(const QString& path)
{
    const LocalChangeLock removing(engine_.Flight().LocalChanges());
    Batch batch(path);
    const int movedHere = batch.subtree.AddCount(PeltaSync::FolderMovedHereOpenSql(path));
    if (!batch.subtree.Read(engine_.Db())) {
        PeltaSync::Log(kWhere + QStringLiteral(":cannot read the records, kept whole:") + path, LogGeneral);
        return Result::Failed;
    }
    // A folder moved here onto the name (or onto a folder above it), the
    // move on the service only after the recycling (open when the journal
    // was asked for, later in its answer, or open now): what lies there came
    // with that move and holds none of the service's deleted items, whatever
    // its records say. The move takes it up.
    if (movedHereLater_ && movedHereLater_(path, batch.subtree.CountAt(movedHere) > 0)) {
        PeltaSync::Log(kWhere + QStringLiteral(":folder moved here onto the name after the recycling, kept:") + path,
                       LogGeneral);
        return Result::Kept;
    }
    PeltaRequestObject& status = engine_.Status();
    status.FileMon(path, PeltaRequestObject::SelfChangeMark, false);
    const bool removed = RemoveUnchanged(path, batch);
    status.FileMon(path, 0, false);
    // The rows of what went are dropped before what stays is queued, which
    // may record a file made again at a name meanwhile.
    if (stopped_ || !removed)
        FlushBatch(batch);
    if (stopped_)
        return Result::Stopped;
    if (!removed) {
        PeltaSync::Log(kWhere + QStringLiteral(":folder keeps what changed here, queued for upload:") + path,
                       LogGeneral);
        QueueKept(path);
    }
    ForgetGoneRows(batch);
    if (stopped_)
        return Result::Stopped;
    engine_.SetIcon(path, removed ? XICODel : XICOAdd);
    ShellNotice::ItemUpdated(path);
    return removed ? Result::Removed : Result::Kept;
}

bool RemoteRecycle::RemoveUnchanged(const QString& folder, Batch& batch)
{
    const LocalListing listing = LocalListing::Read(root_, Full(folder), kWhere);
    if (!listing.IsComplete()) {
        PeltaSync::Log(kWhere + QStringLiteral(":cannot list, kept whole:") + folder + QLatin1Char(':') +
                           LocalItem::ErrorText(listing.Error()),
                       LogGeneral);
        return false;
    }
    for (const LocalEntry& entry : listing.Items()) {
        if (!engine_.IsRunning()) {
            stopped_ = true;
            break;
        }
        const QString child = Join(folder, entry.name);
        if (entry.kind == LocalKind::Folder)
            RemoveUnchanged(child, batch);
        else
            RemoveFile(child, false, &batch);
        if (stopped_)
            break;
    }
    if (stopped_)
        return false;
    int error = 0;
    if (RemoveEmptyFolder(folder, error))
        return true;
    if (error != ENOTEMPTY && error != EEXIST)
        PeltaSync::Log(kWhere + QStringLiteral(":cannot remove ") + folder + QLatin1Char(':') +
                           LocalItem::ErrorText(error),
                       LogGeneral);
    return false;
}

// The rows of the items gone go in one statement per table, the open rows
// of their downloads in one more when the read found any.
void RemoteRecycle::FlushBatch(Batch& batch)
{
    engine_.Db().RecDeletePaths(QStringList(batch.files.begin(), batch.files.end()), XFSFile);
    engine_.Db().RecDeletePaths(QStringList(batch.folders.begin(), batch.folders.end()), XFSFolder);
    engine_.DropWaitingDownloads(batch.dropped, batch.droppedRows);
    batch.files.clear();
    batch.folders.clear();
    batch.dropped.clear();
    batch.droppedRows.clear();
}

bool RemoteRecycle::RemoveEmptyFolder(const QString& path, int& error)
{
    QByteArray name;
    const FileDescriptor parent = LocalItem::OpenParent(root_, Full(path), name, error);
    if (!parent.IsOpen())
        return false;
    PeltaRequestObject& status = engine_.Status();
    status.FileMon(path, PeltaRequestObject::SelfChangeMark, false);
    // Only an empty folder goes: whatever is still in it keeps it.
    const bool removed = ::unlinkat(parent.Get(), name.constData(), AT_REMOVEDIR) == 0;
    if (!removed)
        error = errno;
    status.FileMon(path, 0, false);
    return removed;
}

// ---- What stays -----------------------------------------------------------------------------

void RemoteRecycle::QueueKept(const QString& folder)
{
    KeepForUpload(folder);
    const LocalListing listing = LocalListing::Read(root_, Full(folder), kWhere);
    for (const LocalEntry& entry : listing.Items()) {
        const QString child = Join(folder, entry.name);
        if (entry.kind == LocalKind::Folder)
            QueueKept(child);
        else if (!PeltaSync::IsIgnoredFile(child))
            KeepForUpload(child);
    }
}

// The service no longer has the item: it goes up again as a new one.
void RemoteRecycle::KeepForUpload(const QString& path)
{
    PeltaRecVfsSyncFile local;
    local.path = path;
    const int read = engine_.GetLocalInfo(local);
    bool readable = read != PeltaSync::InfoMissing && local.kind != XFSNone;
    if (readable) {
        engine_.FillRecordKeys(local);
        // A file in use goes up from a fresh copy, which the add row takes over.
        readable = read == PeltaSync::InfoFound || engine_.SnapshotLockedFile(local);
    }
    if (!readable) {
        PeltaSync::Log(kWhere + QStringLiteral(":cannot read, not queued:") + path, LogGeneral);
        return;
    }
    if (local.parent.isEmpty())
        engine_.CheckParent(local, true, false);
    local.version.clear();
    engine_.Db().RecAdd(local, true);
    const bool folder = local.kind == XFSFolder;
    const int action = folder ? XSYNCFolderAdd : XSYNCFileAdd;
    if (!engine_.RequestOpen(path, action, 0))
        engine_.Db().AddSyncRequest(local, action, false);
    if (read == PeltaSync::InfoFailed)
        engine_.DropUnclaimedLockedCopy(path, local.key);
    engine_.SetIcon(path, XICOAdd);
}

void RemoteRecycle::ForgetGoneRows(const QString& folder)
{
    const LocalChangeLock forgetting(engine_.Flight().LocalChanges());
    Batch batch(folder);
    if (!batch.subtree.Read(engine_.Db()))
        return;
    ForgetGoneRows(batch);
}

void RemoteRecycle::ForgetGoneRows(Batch& batch)
{
    const auto gone = [this](const QString& path) {
        const QString full = Full(path);
        return !full.isEmpty() && LocalItem::Stat(root_, full).kind == LocalKind::Missing;
    };
    for (auto file = batch.subtree.Files().constBegin(); file != batch.subtree.Files().constEnd() && !stopped_;
         ++file) {
        stopped_ = !engine_.IsRunning();
        if (!stopped_ && gone(file.key()))
            batch.files.insert(file.key());
    }
    for (const QString& folder : batch.subtree.Folders()) {
        stopped_ = stopped_ || !engine_.IsRunning();
        if (stopped_)
            break;
        if (gone(folder))
            batch.folders.insert(folder);
    }
    FlushBatch(batch);
}
