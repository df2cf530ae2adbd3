// PeltaSync: local changes that move or drop stored rows - the rows of a
// moved subtree, and removed items.

#include "sync/engine/PeltaSync.h"

#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/StoreSavepoint.h"
#include "sync/engine/FolderDeletionNote.h"
#include "sync/engine/IncomingFetches.h"
#include "sync/engine/RecordBatch.h"
#include "sync/engine/RequestOptions.h"
#include "sync/engine/SyncFolders.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/MountedFolder.h"
#include "sync/rules/PathGuard.h"
#include "sync/rules/RecordKey.h"

#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

const QString kRoot = QStringLiteral("\\");

// The folder that holds a relative path: "\" for an item directly in the sync
// folder.
QString ParentOfRelative(const QString& relative)
{
    const qsizetype cut = relative.lastIndexOf(QLatin1Char('\\'));
    return cut <= 0 ? kRoot : relative.left(cut);
}

QString NameOfRelative(const QString& relative)
{
    return relative.mid(relative.lastIndexOf(QLatin1Char('\\')) + 1);
}

// path with its leading top (a path it lies below, or equals) replaced.
QString Rebased(const QString& path, const QString& top, const QString& newTop)
{
    return newTop + path.mid(top.size());
}

bool IsBelow(const QString& path, const QString& folder)
{
    return path.startsWith(folder + QLatin1Char('\\'));
}

// Whether the store holds no record of either kind at the path; an
// unreadable record counts as one. Throws like the store.
bool NoRecordAt(PeltaDb& db, const QString& path)
{
    for (const int kind : {int(XFSFile), int(XFSFolder)}) {
        PeltaRecVfsSyncFile stored;
        stored.kind = kind;
        stored.path = path;
        if (db.RecGet(stored) || stored.error)
            return false;
    }
    return true;
}

// The item a landed row made on the service, as a record to delete.
PeltaRecVfsSyncFile LandedItem(const PeltaRecSyncRequest& row, int kind)
{
    PeltaRecVfsSyncFile landed;
    landed.kind = kind;
    landed.path = row.path;
    landed.key = row.key;
    landed.sn = row.sn;
    landed.version = row.version;
    return landed;
}

}  // namespace

bool PeltaSync::CollectRows(const QString& sql, bool withKey, const QStringList& under,
                            std::vector<StoredRow>& rows)
{
    const auto statement = db_->NewStatement();
    const int found = db_->QueryWith(sql, *statement);
    if (found < 0)
        return false;
    if (found == 0)
        return true;
    while (statement->FetchRow()) {
        StoredRow row;
        row.path = db_->ColumnText(QStringLiteral("path"), *statement);
        if (withKey)
            row.key = db_->ColumnText(QStringLiteral("key"), *statement);
        if (withKey && !RecordKey::IsValid(row.key)) {
            Log(QStringLiteral("PeltaSync:stored row without a valid key, skipped:") + row.path, LogGeneral);
            continue;
        }
        const auto below = [&](const QString& folder) { return IsBelow(row.path, folder); };
        if (!PathGuard::CheckRelative(row.path).isEmpty() || std::none_of(under.cbegin(), under.cend(), below)) {
            Log(QStringLiteral("PeltaSync:stored row not below ") + under.join(QStringLiteral(" or ")) +
                    QStringLiteral(", skipped:") + row.path,
                LogGeneral);
            continue;
        }
        rows.push_back(row);
    }
    return true;
}

// ---- Moved rows ------------------------------------------------------------------

bool PeltaSync::MoveFolder(const QString& oldPath, const QString& newPath)
{
    if (!IsRunning())
        return false;
    const auto folders = Folders();
    const QString oldRel = Relative(*folders, oldPath, QStringLiteral("PeltaSync::MoveFolder"));
    const QString newRel = Relative(*folders, newPath, QStringLiteral("PeltaSync::MoveFolder"));
    if (oldRel.isEmpty() || newRel.isEmpty() || oldRel == kRoot || newRel == kRoot)
        return false;
    int folderCount = 0;
    int fileCount = 0;
    std::int64_t size = 0;
    return MoveFolderRecords(RecordKey(oldRel), RecordKey(newRel), oldRel, newRel, folderCount, fileCount, size, 1);
}

bool PeltaSync::MoveFolderRecords(const QString& oldKey, const QString& newKey, const QString& oldPath,
                                  const QString& newPath, int& folders, int& files, std::int64_t& size, int depth)
{
    (void)size;  // passed through unchanged: a folder's move has no size
    if (!MovableRows(oldKey, newKey, oldPath, newPath))
        return false;
    bool moved = false;
    Guarded("PeltaSync::MoveFolderRecords", [&] {
        QString folderPath = oldPath;
        if (depth <= 1) {
            // A file or a folder, as the store has it.
            PeltaRecVfsSyncFile file;
            file.kind = XFSFile;
            file.key = oldKey;
            if (db_->RecGet(file)) {
                moved = MoveStoredFile(oldKey, newKey, newPath);
                return;
            }
        } else {
            folderPath = db_->GetFieldByKey(oldKey, QStringLiteral("path"), XFSFolder);
        }
        bool written = true;
        moved = MoveSubtree(oldKey, folderPath, oldPath, newPath, folders, files, depth, written);
    });
    return moved;
}

bool PeltaSync::MoveStoredFolderRecords(const QString& oldKey, const QString& newKey, const QString& oldPath,
                                        const QString& newPath)
{
    if (!MovableRows(oldKey, newKey, oldPath, newPath))
        return false;
    bool moved = false;
    Guarded("PeltaSync::MoveFolderRecords", [&] {
        int folders = 0;
        int files = 0;
        bool written = true;
        moved = MoveSubtree(oldKey, oldPath, oldPath, newPath, folders, files, 1, written);
    });
    return moved;
}

bool PeltaSync::MovableRows(const QString& oldKey, const QString& newKey, const QString& oldPath,
                            const QString& newPath)
{
    if (RecordKey::IsValid(oldKey) && RecordKey::IsValid(newKey) && PathGuard::CheckRelative(oldPath).isEmpty() &&
        PathGuard::CheckRelative(newPath).isEmpty() && oldPath != kRoot && newPath != kRoot)
        return true;
    PathGuard::LogRefused(QStringLiteral("PeltaSync::MoveFolderRecords"), oldPath + QLatin1Char(',') + newPath,
                          QStringLiteral("not a key or not an item path"));
    return false;
}

bool PeltaSync::MoveOwnRenamedFile(const QString& oldPath, const QString& newPath,
                                   const PeltaRecVfsSyncFile& recorded, const LocalFacts& before, XMap fields)
{
    if (!IsRunning())
        return false;
    const auto folders = Folders();
    const QString oldRel = Relative(*folders, oldPath, QStringLiteral("PeltaSync::MoveOwnRenamedFile"));
    const QString newRel = Relative(*folders, newPath, QStringLiteral("PeltaSync::MoveOwnRenamedFile"));
    if (oldRel.isEmpty() || newRel.isEmpty() || oldRel == kRoot || newRel == kRoot)
        return false;
    const QString oldKey = RecordKey(oldRel);
    const QString newKey = RecordKey(newRel);
    if (!RecordKey::IsValid(oldKey) || !RecordKey::IsValid(newKey) || !PathGuard::CheckRelative(oldRel).isEmpty() ||
        !PathGuard::CheckRelative(newRel).isEmpty()) {
        PathGuard::LogRefused(QStringLiteral("PeltaSync::MoveOwnRenamedFile"), oldRel + QLatin1Char(',') + newRel,
                              QStringLiteral("not a key or not an item path"));
        return false;
    }
    AddOwnMoveStamp(fields, newRel, recorded, before);
    bool moved = false;
    Guarded("PeltaSync::MoveOwnRenamedFile", [&] { moved = MoveStoredFile(oldKey, newKey, newRel, fields); });
    return moved;
}

bool PeltaSync::MoveStoredFile(const QString& oldKey, const QString& newKey, const QString& newPath, XMap fields)
{
    const PeltaDb::FileLock hold(*db_);
    const QString parentPath = ParentOfRelative(newPath);
    // A parent key given was read by the caller under the local change lock.
    if (fields.count(QStringLiteral("parent")) == 0)
        fields[QStringLiteral("parent")] =
            parentPath == kRoot ? kRoot : db_->GetFieldByPath(parentPath, QStringLiteral("key"), XFSFolder);
    fields[QStringLiteral("key")] = newKey;
    fields[QStringLiteral("name")] = NameOfRelative(newPath);
    fields[QStringLiteral("path")] = newPath;
    const std::optional<QString> pairs = PeltaDb::Assignments(fields, QStringLiteral("PeltaSync::MoveStoredFile"));
    if (!pairs)
        return false;
    // The moved file takes the place of whatever the store holds under the
    // new name: a record written there since the caller looked (a deleted
    // file fetched again, say) would be left as a second record of one path.
    // The update is made in one statement while no other record holds the
    // name; one that does is deleted first.
    const QString others = QStringLiteral("select 1 from vfs_sync_file where path=") + PeltaRec::Literal(newPath) +
                           QStringLiteral(" and key<>") + PeltaRec::Literal(oldKey);
    bool updated = false;
    if (!db_->ExecReturning(QStringLiteral("update vfs_sync_file set ") + *pairs + QStringLiteral(" where key=") +
                                PeltaRec::Literal(oldKey) + QStringLiteral(" and not exists (") + others +
                                QStringLiteral(") returning key"),
                            [&](Lithos::SQLiteStatement&) { updated = true; }))
        return false;
    if (updated)
        return true;
    db_->Exec(QStringLiteral("delete from vfs_sync_file where path=") + PeltaRec::Literal(newPath) +
              QStringLiteral(" and key<>") + PeltaRec::Literal(oldKey));
    return db_->RecUpdateFields(oldKey, XFSFile, fields);
}

bool PeltaSync::MoveSubtree(const QString& oldKey, const QString& folderPath, const QString& oldPath,
                            const QString& newPath, int& folders, int& files, int depth, bool& written)
{
    if (folderPath != oldPath && !IsBelow(folderPath, oldPath)) {
        Log(QStringLiteral("PeltaSync::MoveFolderRecords:stored folder not below ") + oldPath +
                QStringLiteral(", skipped:") + folderPath,
            LogGeneral);
        return false;
    }
    const QString newFolderPath = Rebased(folderPath, oldPath, newPath);
    const QString newFolderKey = RecordKey(newFolderPath);

    // The folder's rows, read with those the store holds under its new name
    // already: the folder of that name removed here before the move was
    // taken in (the removal found the name there and kept its rows), or the
    // service's folder of that name fetched meanwhile. A row there of a path
    // that a moved row takes gives way: one path keeps one record, the moved
    // item's, which is what lies there now. The service's item that record
    // stood for is no longer taken for this side's: the service keeps it, and
    // it comes here beside the moved one.
    const QString parents = QStringLiteral(" where parent in (") + PeltaRec::Literal(oldKey) + QStringLiteral(", ") +
                            PeltaRec::Literal(newFolderKey) + QLatin1Char(')');
    std::vector<StoredRow> fileRows;
    std::vector<StoredRow> folderRows;
    if (!CollectRows(QStringLiteral("select key, path from vfs_sync_file") + parents, true,
                     {folderPath, newFolderPath}, fileRows) ||
        !CollectRows(QStringLiteral("select key, path from vfs_sync_folder") + parents, true,
                     {folderPath, newFolderPath}, folderRows)) {
        written = false;
        return false;
    }
    const auto moving = [&](const StoredRow& row) { return IsBelow(row.path, folderPath); };
    QSet<QString> arriving;
    for (const std::vector<StoredRow>* rows : {&fileRows, &folderRows}) {
        for (const StoredRow& row : *rows) {
            if (moving(row))
                arriving.insert(Rebased(row.path, oldPath, newPath));
        }
    }
    // Once begun, a subtree moves whole even while the engine stops: the
    // caller has already stored the folder under its new name and goes on to
    // drop the old row, so rows left behind here would keep paths and a parent
    // that no folder row has any more, and no rescan would find them.
    // The files go together, one statement per RecordBatch::MaxRows rows;
    // the rows that give way go first.
    RecordBatch batch(*db_);
    for (const auto& [rows, kind] : {std::pair{&fileRows, int(XFSFile)}, std::pair{&folderRows, int(XFSFolder)}}) {
        for (const StoredRow& row : *rows) {
            if (moving(row) || !arriving.contains(row.path))
                continue;
            Log(QStringLiteral("PeltaSync::MoveFolderRecords:the record under the new name gives way to the moved "
                               "one:") +
                    row.path,
                LogSync);
            batch.Delete(row.path, kind);
        }
    }
    QStringList moved;
    for (const StoredRow& row : fileRows) {
        if (!moving(row))
            continue;
        const QString newChild = Rebased(row.path, oldPath, newPath);
        batch.MoveFile(row.key, newChild, RecordKey(newChild), newFolderKey);
        moved << newChild;
    }
    written = batch.Flush() && written;
    for (const QString& newChild : moved) {
        ++files;
        SetIcon(newChild, XICOSync);
    }

    for (const StoredRow& row : folderRows) {
        if (moving(row))
            MoveSubtree(row.key, row.path, oldPath, newPath, folders, files, depth + 1, written);
    }

    // The top folder's own row is written by the caller.
    if (depth > 1) {
        const QString parentPath = ParentOfRelative(newFolderPath);
        written = db_->RecUpdateFields(oldKey, XFSFolder,
                                       XMap{{QStringLiteral("key"), newFolderKey},
                                            {QStringLiteral("name"), NameOfRelative(newFolderPath)},
                                            {QStringLiteral("parent"),
                                             parentPath == kRoot ? kRoot : RecordKey(parentPath)},
                                            {QStringLiteral("path"), newFolderPath}}) &&
                  written;
        SetIcon(newFolderPath, XICOSync);
        ++folders;
    }
    return true;
}

// ---- Removed items -----------------------------------------------------------------

bool PeltaSync::FileRemove(const QString& path)
{
    bool removed = false;
    Guarded("PeltaSync::FileRemove", [&] { removed = RemoveItem(path); });
    return removed;
}

bool PeltaSync::RemoveItem(const QString& path)
{
    if (path.isEmpty())
        return false;
    const auto folders = Folders();
    const QString relative = Relative(*folders, path, QStringLiteral("PeltaSync::FileRemove"));
    if (relative.isEmpty() || relative == kRoot)
        return false;
    // Only an item known to be gone loses its rows; one that is there in any
    // form, or that could not be looked at, keeps them.
    const QString full = Full(*folders, relative);
    // A download is not put in place between the look and the record dropped.
    const LocalChangeLock removing(flight_.LocalChanges());
    const LocalFacts facts = LocalItem::Stat(folders->SyncFolder(), full);
    if (facts.kind != LocalKind::Missing) {
        if (facts.kind == LocalKind::Other || facts.kind == LocalKind::Unknown)
            Log(QStringLiteral("PeltaSync::FileRemove:still there, rows kept:") + full + QLatin1Char(':') +
                    (facts.kind == LocalKind::Other ? facts.what : LocalItem::ErrorText(facts.error)),
                LogGeneral);
        return false;
    }

    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = relative;
    if (db_->RecGet(stored)) {
        DeleteStored(stored, 0);
        return true;
    }
    stored.Clear();
    stored.kind = XFSFolder;
    stored.path = relative;
    if (db_->RecGet(stored))
        DeleteStored(stored, 1);
    return true;
}

void PeltaSync::UploadOfGoneFileCancelled(const PeltaRecSyncRequest& request)
{
    const auto folders = Folders();
    const QString full =
        Full(*folders, Relative(*folders, request.path, QStringLiteral("PeltaSync::UploadOfGoneFileCancelled")));
    if (full.isEmpty() || !MountedFolder(folders->SyncFolder()).IsMounted() ||
        UploadRowOpen(request.path, request.rowid))
        return;
    const LocalKind kind = LocalItem::Stat(folders->SyncFolder(), full).kind;
    if (kind == LocalKind::File) {
        SendCancelledUploadAgain(request.path);
        return;
    }
    if (kind != LocalKind::Missing)
        return;
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = request.path;
    if (!db_->RecGet(stored)) {
        DeleteUnansweredLanding(request);
        return;
    }
    // A file that never reached the service goes the same way: the service
    // may hold another computer's file under the name (one kept here as a
    // conflict copy, or still to be downloaded), which the deletion's check
    // fetches again instead of deleting; with nothing there it deletes
    // nothing.
    Log(QStringLiteral("PeltaSync::UploadOfGoneFileCancelled:") +
            (stored.version.isEmpty() ? QStringLiteral("never sent, removed:") : QStringLiteral("sent before, removed:")) +
            request.path,
        LogSync);
    if (!FileRemove(request.path))
        SendCancelledUploadAgain(request.path);
}

// A file moved away and straight back (or put back) while its upload was
// looked at: the events of the two moves reach the engine as one change,
// which finds the record unchanged and sends nothing. With its upload row
// ended, the content here would never reach the service; it is sent anew
// (an edit of the version the record holds, an add without one).
void PeltaSync::SendCancelledUploadAgain(const QString& path)
{
    const auto folders = Folders();
    const QString full = Full(*folders, path);
    if (full.isEmpty() || LocalItem::Stat(folders->SyncFolder(), full).kind != LocalKind::File || UploadRowOpen(path))
        return;
    Log(QStringLiteral("PeltaSync::UploadOfGoneFileCancelled:here again, sent anew:") + path, LogSync);
    FileAdd(path, 0, false, true);
}

bool PeltaSync::DeleteLandedUpload(const PeltaRecSyncRequest& upload)
{
    if (upload.version.isEmpty() || !RecordKey::IsValid(upload.key) || RequestOpen(upload.path, XSYNCFileDel, 0))
        return false;
    bool queued = false;
    Guarded("PeltaSync::DeleteLandedUpload", [&] {
        if (!NoRecordAt(*db_, upload.path))
            return;
        PeltaRecVfsSyncFile landed = LandedItem(upload, XFSFile);
        landed.mtime = SentTime(upload).toInt();
        Log(QStringLiteral("PeltaSync:DeleteLandedUpload:no record here, version ") + upload.version +
                QStringLiteral(" deleted:") + upload.path,
            LogSync);
        queued = DeleteStored(landed, 0);
    });
    return queued;
}

bool PeltaSync::DeleteLandedFolder(const PeltaRecSyncRequest& add)
{
    // Only a folder that this row's own commit made (or moved there): one
    // that the service had already may hold what another computer put there.
    const bool makesFolder = add.action == XSYNCFolderAdd || add.action == XSYNCFolderMove;
    if (!makesFolder || add.server_response != 1 || !RecordKey::IsValid(add.key) ||
        RequestOpen(add.path, XSYNCFolderDel, 0))
        return false;
    bool queued = false;
    Guarded("PeltaSync::DeleteLandedFolder", [&] {
        // A move of the old name still open is not waited for: it may be
        // refused (its new name made there meanwhile), and the deletion,
        // queued after it, finds nothing to delete once the move is done.
        if (!NoRecordAt(*db_, add.path))
            return;
        PeltaRecVfsSyncFile landed = LandedItem(add, XFSFolder);
        Log(QStringLiteral("PeltaSync:DeleteLandedFolder:no record here, deleted:") + add.path, LogSync);
        queued = db_->AddSyncRequest(landed, XSYNCFolderDel, false);
    });
    return queued;
}

bool PeltaSync::DeleteRecords(const QString& path, int kind, int depth)
{
    if (!IsRunning())
        return false;
    bool deleted = false;
    Guarded("PeltaSync::DeleteRecords", [&] {
        PeltaRecVfsSyncFile stored;
        stored.kind = kind;
        stored.path = path;
        // A path without a row has nothing to delete.
        deleted = db_->RecGet(stored) ? DeleteStored(stored, depth) : !stored.error;
    });
    return deleted;
}

bool PeltaSync::DownloadIncoming(const QString& path)
{
    // A fetch under way queues its row before it ends, so it is asked first.
    return flight_.Fetches().Has(path) || RequestOpen(path, XSYNCFileGet, 0);
}

PeltaSync::PathTransfers PeltaSync::TransfersOf(const QString& path)
{
    PathTransfers open;
    // A fetch under way queues its row before it ends, so it is asked first.
    if (flight_.Fetches().Has(path))
        return open;
    Guarded("PeltaSync::TransfersOf", [&] {
        const auto statement = db_->NewStatement();
        if (db_->QueryWith(QStringLiteral("select count(case when action=") + QString::number(XSYNCFileGet) +
                               QStringLiteral(" and status<=7 then 1 end) as downloads, count(case when action in (") +
                               QString::number(XSYNCFileAdd) + QStringLiteral(", ") + QString::number(XSYNCFileMod) +
                               QStringLiteral(") then 1 end) as uploads from sync_request where path=") +
                               PeltaRec::Literal(path) + QStringLiteral(" and commit_time is null"),
                           *statement) <= 0 ||
            !statement->FetchRow())
            return;
        open.incoming = db_->GetColumnInt(QStringLiteral("downloads"), *statement) > 0;
        open.uploadUnlanded = db_->GetColumnInt(QStringLiteral("uploads"), *statement) > 0;
    });
    return open;
}

bool PeltaSync::DeleteStored(const PeltaRecVfsSyncFile& stored, int depth)
{
    if (!IsRunning())
        return false;
    const bool validKey = RecordKey::IsValid(stored.key);
    if (!validKey)
        Log(QStringLiteral("PeltaSync::DeleteRecords:stored row without a valid key:") + stored.path, LogGeneral);

    if (stored.kind != XFSFolder) {
        // A file of the service's still on its way into a removed folder was
        // never here to be removed: its record stays for the download, which
        // makes the folder again.
        const PathTransfers open = TransfersOf(stored.path);
        const bool incoming = open.incoming;
        if (depth > 1 && incoming) {
            Log(QStringLiteral("PeltaSync::DeleteRecords:download still to come, kept:") + stored.path, LogSync);
            return true;
        }
        db_->RecDelete(stored.path, XFSFile);
        // Snapshots that an open row is sending stay: the row settles them.
        if (validKey)
            RemoveStaleSnapshots(*Folders(), stored.key);
        if (depth <= 1 && validKey) {
            // The deletion reaches the service only for this version; a
            // version still to be downloaded was never here to be deleted.
            XMap known{{QStringLiteral("version"), incoming ? QString() : stored.version}};
            // With no upload of the path that did not land (open, or ended
            // unsent: its change is in the record all the same), the record
            // holds the service's time of that version: what tells that file
            // from another that takes the name there later in the same
            // version.
            if (!incoming && !open.uploadUnlanded && !stored.version.isEmpty() && stored.mtime > 0)
                known[QString::fromLatin1(RequestOptions::KnownTime)] = QString::number(stored.mtime);
            db_->AddSyncRequestTo(stored, XSYNCFileDel, false, nullptr, known);
        }
        return true;
    }

    // The removal of a folder is one step: its rows and those below it go
    // together with its deletion row, or all stay (a failed statement, the
    // engine stopping part way); a rescan then finds the folder gone again.
    std::optional<StoreSavepoint> whole;
    if (depth <= 1) {
        whole.emplace(*db_);
        if (!whole->IsOpen())
            return false;
    }
    // The files the deletion knows go with its row: the service's folder is
    // deleted only while it holds nothing else (see RowAdmission::FolderThere).
    const bool queued = depth <= 1 && validKey;
    XMap known;
    if (queued)
        known[FolderDeletionNote::Name] = FolderDeletionNote::Of(*db_, stored.path);
    // Children are listed by the folder's key; a row without one has no
    // children that can be told apart from anyone else's.
    if (validKey && !DeleteFilesOf(stored))
        return false;
    if (validKey) {
        std::vector<StoredRow> rows;
        if (!CollectRows(QStringLiteral("select path from vfs_sync_folder where parent=") +
                             PeltaRec::Literal(stored.key),
                         false, {stored.path}, rows))
            return false;
        for (const StoredRow& row : rows) {
            if (!IsRunning() || !DeleteRecords(row.path, XFSFolder, depth + 1))
                return false;
        }
    }
    if (!db_->RecDelete(stored.path, XFSFolder))
        return false;
    Log(QStringLiteral("DB:Del:") + stored.path, LogSync);
    if (queued && !db_->AddSyncRequestTo(stored, XSYNCFolderDel, false, nullptr, known))
        return false;
    return !whole || whole->Commit();
}

// The files of a removed folder, read once with whether the service's file
// is still on its way to each: those that are keep their records for the
// download (it makes the folder again), the rest go in one statement per
// RecordBatch::MaxRows rows, their stale upload snapshots with them. Files
// lie below the removed item: none gets a request. Throws like the store.
bool PeltaSync::DeleteFilesOf(const PeltaRecVfsSyncFile& folder)
{
    // A fetch writes its record under the store's lock, and queues its row
    // before it ends: with no fetch below the folder now, and the lock held
    // until the read, every file that one is bringing has its row by then.
    // While one is under way each file is asked about on its own, the fetch
    // first.
    const PeltaDb::FileLock hold(*db_);
    const bool fetching = flight_.Fetches().AnyBelow(folder.path);
    const auto statement = db_->NewStatement();
    const int found = db_->QueryWith(
        QStringLiteral("select path, exists (select 1 from sync_request r where r.path=f.path and r.action=") +
            QString::number(XSYNCFileGet) +
            QStringLiteral(" and r.commit_time is null and r.status<=7) as incoming from vfs_sync_file f where "
                           "parent=") +
            PeltaRec::Literal(folder.key),
        *statement);
    if (found < 0)
        return false;
    QStringList gone;
    while (found > 0 && statement->FetchRow()) {
        const QString path = db_->ColumnText(QStringLiteral("path"), *statement);
        if (!PathGuard::CheckRelative(path).isEmpty() || !IsBelow(path, folder.path)) {
            Log(QStringLiteral("PeltaSync:stored row not below ") + folder.path + QStringLiteral(", skipped:") + path,
                LogGeneral);
            continue;
        }
        if (db_->GetColumnInt(QStringLiteral("incoming"), *statement) != 0) {
            Log(QStringLiteral("PeltaSync::DeleteRecords:download still to come, kept:") + path, LogSync);
            continue;
        }
        gone << path;
    }
    statement->FreeStatement();
    if (fetching) {
        gone.removeIf([&](const QString& path) {
            if (!DownloadIncoming(path))
                return false;
            Log(QStringLiteral("PeltaSync::DeleteRecords:download still to come, kept:") + path, LogSync);
            return true;
        });
    }
    if (!IsRunning())
        return false;
    RecordBatch batch(*db_);
    for (const QString& path : gone)
        batch.Delete(path, XFSFile);
    if (!batch.Flush())
        return false;
    const auto folders = Folders();
    for (const QString& path : gone)
        RemoveStaleSnapshots(*folders, RecordKey(path));
    return true;
}
