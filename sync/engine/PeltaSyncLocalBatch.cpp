// PeltaSync: the files a rescan found new or changed in one folder, or that
// the monitor reported added there one after another, taken in together - as
// FileAdd takes in each, in a few statements for all of them.

#include "sync/engine/PeltaSync.h"

#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/StoreSavepoint.h"
#include "sync/engine/RecordBatch.h"
#include "sync/engine/SyncFolders.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/RecordKey.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QString kRoot = QStringLiteral("\\");

QString FolderOf(const QString& relative)
{
    const qsizetype cut = relative.lastIndexOf(QLatin1Char('\\'));
    return cut <= 0 ? kRoot : relative.left(cut);
}

// What the open rows of a path tell an add: whether any is open (up to
// status 7), and whether one other than a deletion came after the last open
// deletion (see NonDeletionRowOpen in PeltaSyncLocal.cpp).
struct OpenRowsOfPath {
    bool any = false;
    int lastDeletion = 0;
    int lastOther = 0;
    bool OtherAfterDeletion() const { return lastOther > lastDeletion; }
};

bool IsDeletion(int action)
{
    return action == XSYNCFileDel || action == XSYNCFolderDel;
}

// The open rows of the paths, in one statement; false when they cannot be
// read (reported). Throws like the store.
bool ReadOpenRows(PeltaDb& db, const QStringList& paths, QHash<QString, OpenRowsOfPath>& open)
{
    QStringList literals;
    for (const QString& path : paths)
        literals << PeltaRec::Literal(path);
    const auto statement = db.NewStatement();
    const int found = db.QueryWith(QStringLiteral("select rowid, path, action from sync_request where path in (") +
                                       literals.join(QStringLiteral(", ")) +
                                       QStringLiteral(") and commit_time is null and status<=7"),
                                   *statement);
    if (found < 0)
        return false;
    while (found > 0 && statement->FetchRow()) {
        OpenRowsOfPath& rows = open[db.ColumnText(QStringLiteral("path"), *statement)];
        const int rowid = db.GetColumnInt(QStringLiteral("rowid"), *statement);
        rows.any = true;
        int& last = IsDeletion(db.GetColumnInt(QStringLiteral("action"), *statement)) ? rows.lastDeletion
                                                                                       : rows.lastOther;
        last = std::max(last, rowid);
    }
    return true;
}

}  // namespace

bool PeltaSync::AddFiles(const QStringList& paths, int level)
{
    // A path named twice is taken in once: the second add finds the first.
    QStringList once = paths;
    once.removeDuplicates();
    bool whole = true;
    for (qsizetype from = 0; from < once.size(); from += RecordBatch::MaxRows) {
        if (!IsRunning())
            return false;
        whole = AddFileBatch(once.mid(from, RecordBatch::MaxRows), level) && whole;
    }
    return whole;
}

bool PeltaSync::AddFileBatch(const QStringList& paths, int level)
{
    const auto folders = Folders();
    // Records and upload rows are written as one step for the replaces of
    // remote changes, as FileAdd writes each.
    const LocalChangeLock recording(flight_.LocalChanges());
    std::vector<PeltaRecVfsSyncFile> files;
    QStringList alone;  // taken in one by one, as FileAdd does
    QString folder;
    for (const QString& path : paths) {
        // A stopping engine takes in no further file, as FileAdd would not;
        // those read so far are written.
        if (!IsRunning())
            break;
        PeltaRecVfsSyncFile local;
        local.path = path;
        const int read = GetLocalInfo(local);
        if (read == InfoMissing) {
            Log(QStringLiteral("PeltaSync:FileAdd:File is missing"), LogGeneral);
            continue;
        }
        const QString relative = Relative(*folders, path, QStringLiteral("PeltaSync:FileAdd"));
        // Read from a copy, a folder now, or in another folder: on its own.
        if (read != InfoFound || local.kind != XFSFile || relative.isEmpty() || relative == kRoot ||
            (!folder.isEmpty() && FolderOf(relative) != folder)) {
            alone << path;
            continue;
        }
        folder = FolderOf(relative);
        local.path = relative;
        files.push_back(local);
    }
    bool stored = true;
    if (!files.empty() &&
        !Guarded("PeltaSync:FileAdd", [&] { stored = AddReadFiles(folder, files, alone); }))
        stored = false;
    for (const QString& path : alone)
        AddItem(path, level, false, false);
    return stored;
}

bool PeltaSync::AddReadFiles(const QString& folder, std::vector<PeltaRecVfsSyncFile>& files, QStringList& alone)
{
    // The folder's record, read once: its key is every file's parent.
    QString parentKey = kRoot;
    if (folder != kRoot) {
        PeltaRecVfsSyncFile parent;
        parent.kind = XFSFolder;
        parent.path = folder;
        if (!db_->RecGet(parent) || !RecordKey::IsValid(parent.key)) {
            // Not stored (or not readable): each file sees to its parent.
            for (const PeltaRecVfsSyncFile& file : files)
                alone << file.path;
            return true;
        }
        parentKey = parent.key;
    }
    QStringList paths;
    for (PeltaRecVfsSyncFile& file : files) {
        file.key = RecordKey(file.path);
        file.name = file.path.mid(file.path.lastIndexOf(QLatin1Char('\\')) + 1);
        file.sn = userSn_;
        file.parent = parentKey;
        paths << file.path;
    }
    QHash<QString, PeltaRecVfsSyncFile> stored;
    QHash<QString, OpenRowsOfPath> open;
    if (!db_->RecGetPaths(paths, XFSFile, stored) || !ReadOpenRows(*db_, paths, open)) {
        Log(QStringLiteral("PeltaSync:FileAdd:stored records unreadable, skip:") + folder, LogGeneral);
        return false;
    }

    RecordBatch records(*db_);
    std::vector<std::pair<PeltaRecVfsSyncFile, int>> requests;
    for (PeltaRecVfsSyncFile& local : files) {
        const QString& path = local.path;
        Log(QStringLiteral("PeltaSync:FileAdd:0"), LogDebug);
        const auto known = stored.constFind(path);
        const OpenRowsOfPath rows = open.value(path);
        if (known != stored.constEnd()) {
            if (!known->version.isEmpty() && !IsLocalChanged(local, *known)) {
                Log(QStringLiteral("DB:Add:") + path + QStringLiteral(":File not change, skip"), LogSync);
                CompleteStamp(local, *known);
                SetIcon(path, XICOSync);
                continue;
            }
            if (rows.any) {
                Log(QStringLiteral("DB:Add:") + path + QStringLiteral(":File changed, but in queue, skip"), LogSync);
                continue;
            }
            local.version = known->version;
            requests.emplace_back(local, UploadActionOf(*known));
        } else {
            if (rows.OtherAfterDeletion()) {
                Log(QStringLiteral("DB:Add:") + path + QStringLiteral(":not in db, but in queue, skip"), LogSync);
                continue;
            }
            records.Insert(local);
            requests.emplace_back(local, XSYNCFileAdd);
        }
        Log(QStringLiteral("DB:Add:") + path, LogSync);
        // Also a row written meanwhile under a new file's name takes its
        // facts, as the record's add would update it.
        records.UpdateFile(local);
    }
    if (requests.empty())
        return true;

    if (!WriteTogether(requests, records)) {
        Log(QStringLiteral("PeltaSync:FileAdd:the store failed, no file of the folder recorded:") + folder, LogGeneral);
        return false;
    }
    for (const auto& [local, action] : requests) {
        const bool added = action == XSYNCFileAdd && !stored.contains(local.path);
        Log(added ? QStringLiteral("PeltaSync:FileAdd:2") : QStringLiteral("PeltaSync:FileAdd:3"), LogDebug);
        SetIcon(local.path, added ? XICOAdd : XICOMod);
        Log(added ? QStringLiteral("PeltaSync:FileAdd:2-1") : QStringLiteral("PeltaSync:FileAdd:3-1"), LogDebug);
        Log(QStringLiteral("PeltaSync:FileAdd:4"), LogDebug);
    }
    return true;
}

// The request rows and the records, all or (a write failed) none.
bool PeltaSync::WriteTogether(const std::vector<std::pair<PeltaRecVfsSyncFile, int>>& requests, RecordBatch& records)
{
    StoreSavepoint whole(*db_);
    return whole.IsOpen() && db_->AddFileRequests(requests) && records.Flush() && whole.Commit();
}
