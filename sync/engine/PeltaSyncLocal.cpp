// PeltaSync: local changes that add or change items - added, modified and
// renamed or moved items, and the parent folders they need.

#include "sync/engine/PeltaSync.h"

#include "foundation/ProcessState.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/StoreSavepoint.h"
#include "sync/engine/IncomingFetches.h"
#include "sync/engine/SyncFolders.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/engine/local/RenameClassification.h"
#include "sync/rules/FileStamp.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/RecordKey.h"
#include "sync/rules/SelfChange.h"

#include <optional>

namespace {

const QString kRoot = QStringLiteral("\\");

// The stamp of a file read under its new name, with its modification time
// to the nanosecond as the disk has it, while it still is the file read: a
// write made before the rename shows there (FileStamp::DescribesMoved).
FileStamp MovedStamp(const PeltaRecVfsSyncFile& moved, const QString& root, const QString& full)
{
    FileStamp stamp = FileStamp::Of(moved);
    const LocalFacts here = full.isEmpty() ? LocalFacts{} : LocalItem::Stat(root, full);
    if (here.kind == LocalKind::File && here.inode == moved.inode && static_cast<std::int32_t>(here.mtime) == moved.mtime &&
        here.size == moved.size)
        stamp.mtimeNanos = here.mtimeNanos;
    return stamp;
}

// Whether a row other than a deletion is still to be carried out for the
// path after its last open deletion. An open deletion does not cover a file
// made again under its name: the new file is a change of its own and must be
// sent after it. Nor does an add queued before that deletion (of a file that
// never reached the service, moved away and back): whatever it sends, the
// deletion takes away again. Nor does a download: asked only for a path
// without a record, it has nothing to put in place (it ends finding no
// record - its file moved on there, and the record with it), and the file
// made here would stay without a record and never go up.
bool NonDeletionRowOpen(PeltaDb& db, const QString& path)
{
    const QString open = QStringLiteral("path=") + PeltaRec::Literal(path) +
                         QStringLiteral(" and commit_time is null and status<=7 and action");
    const QString deletions = QStringLiteral(" in (") + QString::number(XSYNCFileDel) + QLatin1Char(',') +
                              QString::number(XSYNCFolderDel) + QLatin1Char(')');
    const QString notSending = QStringLiteral(" not in (") + QString::number(XSYNCFileDel) + QLatin1Char(',') +
                               QString::number(XSYNCFolderDel) + QLatin1Char(',') +
                               QString::number(XSYNCFileGet) + QLatin1Char(')');
    return db.NewStatement()->QueryDouble(QStringLiteral("select count(*) from sync_request where ") + open +
                                          notSending +
                                          QStringLiteral(" and rowid>(select coalesce(max(rowid), 0) from "
                                                         "sync_request where ") +
                                          open + deletions + QLatin1Char(')')) > 0;
}

}  // namespace

// ---- Added items -------------------------------------------------------------

void PeltaSync::FileAdd(const QString& path, int level, bool lowPriority, bool force)
{
    AddItem(path, level, lowPriority, force);
}

bool PeltaSync::AddItem(const QString& path, int level, bool lowPriority, bool force)
{
    if (!IsRunning() || path.isEmpty() || path == kRoot)
        return false;
    // The record and the upload row are written as one step for the
    // replaces of remote changes.
    const LocalChangeLock recording(flight_.LocalChanges());
    PeltaRecVfsSyncFile local;
    local.path = path;
    const int read = GetLocalInfo(local);
    if (read == InfoMissing) {
        Log(QStringLiteral("PeltaSync:FileAdd:File is missing"), LogGeneral);
        return false;
    }
    bool stored = false;
    Guarded("PeltaSync:FileAdd", [&] {
        const bool parentRead = ParentKeyRead(local);
        // An item that cannot be read in place is taken from a fresh copy;
        // without one there is nothing sound to store.
        if (read == InfoFailed && !SnapshotLockedFile(local)) {
            Log(QStringLiteral("PeltaSync:FileAdd:cannot read, not stored:") + path, LogGeneral);
            return;
        }
        stored = AddReadItem(local, level, lowPriority, force, parentRead);
        if (read == InfoFailed)
            DropUnclaimedLockedCopy(local.path, local.key);
    });
    return stored;
}

bool PeltaSync::AddReadItem(PeltaRecVfsSyncFile& local, int level, bool lowPriority, bool force, bool parentRead)
{
    const QString path = local.path;
    const bool isFile = local.kind == XFSFile;
    Log(QStringLiteral("PeltaSync:FileAdd:0"), LogDebug);

    PeltaRecVfsSyncFile stored;
    stored.kind = local.kind;
    stored.path = path;
    const bool found = db_->RecGet(stored);
    if (stored.error) {
        Log(QStringLiteral("PeltaSync:FileAdd:stored record unreadable, skip:") + path, LogGeneral);
        return false;
    }
    Log(QStringLiteral("PeltaSync:FileAdd:1"), LogDebug);
    if (level <= 1 && !parentRead)
        CheckParentOf(local, true, false);

    if (isFile && !force) {
        if (found && !stored.version.isEmpty() && !IsLocalChanged(local, stored)) {
            Log(QStringLiteral("DB:Add:") + path + QStringLiteral(":File not change, skip"), LogSync);
            CompleteStamp(local, stored);
            SetIcon(path, XICOSync);
            return true;
        }
        if (found) {
            if (db_->RequestPending(path, XSYNCNOP, 0)) {
                Log(QStringLiteral("DB:Add:") + path + QStringLiteral(":File changed, but in queue, skip"), LogSync);
                return true;
            }
            local.version = stored.version;
        } else if (NonDeletionRowOpen(*db_, path)) {
            Log(QStringLiteral("DB:Add:") + path + QStringLiteral(":not in db, but in queue, skip"), LogSync);
            return false;
        }
    }

    Log(QStringLiteral("DB:Add:") + path, LogSync);
    if (local.parent.isEmpty())
        CheckParentOf(local, true, false);
    // A known file's new content: its upload row comes before the record,
    // both in one hold of the store (as for a modification).
    {
        const PeltaDb::FileLock hold(*db_);
        if (found && isFile) {
            Log(QStringLiteral("PeltaSync:FileAdd:3-1"), LogDebug);
            local.version = stored.version;
            db_->AddSyncRequest(local, UploadActionOf(stored), lowPriority);
        }
        db_->RecAdd(local, true);
    }
    if (found) {
        Log(QStringLiteral("PeltaSync:FileAdd:3"), LogDebug);
        SetIcon(path, XICOMod);
        if (!isFile) {
            Log(QStringLiteral("PeltaSync:FileAdd:3-2"), LogDebug);
            db_->AddSyncRequest(local, XSYNCFolderMod, lowPriority);
        }
    } else {
        Log(QStringLiteral("PeltaSync:FileAdd:2"), LogDebug);
        SetIcon(path, XICOAdd);
        if (!isFile) {
            Log(QStringLiteral("PeltaSync:FileAdd:2-2"), LogDebug);
            db_->AddSyncRequest(local, XSYNCFolderAdd, lowPriority);
        } else {
            Log(QStringLiteral("PeltaSync:FileAdd:2-1"), LogDebug);
            db_->AddSyncRequest(local, XSYNCFileAdd, lowPriority);
        }
    }
    Log(QStringLiteral("PeltaSync:FileAdd:4"), LogDebug);
    if (level > 0) {
        if (!isFile)
            status_.FolderAddMark(path);
        Log(QStringLiteral("PeltaSync:FileAdd:5q"), LogDebug);
    }
    return true;
}

// ---- Modified files ----------------------------------------------------------

void PeltaSync::FileModify(const QString& path)
{
    Guarded("PeltaSync:FileModify", [&] { ModifyItem(path); });
}

void PeltaSync::SettleOwnChange(const QString& path)
{
    SettleOwnChanges(QStringList{path});
}

void PeltaSync::SettleOwnChanges(const QStringList& paths, const QHash<QString, SelfChange::Recorded>& known)
{
    for (const QString& path : paths)
        status_.FileMon(path, 1, true);
    const auto folders = Folders();
    QSet<QString> differing;
    Guarded("PeltaSync::SettleOwnChange",
            [&] { differing = SelfChange::DiskDiffers(*db_, folders->SyncFolder(), paths, known); });
    for (const QString& path : paths) {
        if (!differing.contains(path))
            continue;
        Log(QStringLiteral("PeltaSync::SettleOwnChange:changed while the engine wrote it, the user's:") + path,
            LogSync);
        TakeInUserChange(*folders, path);
    }
}

// What the user did to the item while its events counted as the engine's:
// a file or folder there is taken in as changed (a name the store does not
// know as added). One gone is handed to the event application thread as a
// removal event, its own having come while the engine's mark was on it: in
// order there with a rename the monitor reports, and only while the sync
// folder is there, as any removal.
void PeltaSync::TakeInUserChange(const SyncFolders& folders, const QString& path)
{
    const QString full = Full(folders, Relative(folders, path, QStringLiteral("PeltaSync::SettleOwnChange")));
    if (full.isEmpty())
        return;
    if (LocalItem::Stat(folders.SyncFolder(), full).kind != LocalKind::Missing) {
        FileModify(path);
        return;
    }
    PushFinal(XMORemoved, path);
}

void PeltaSync::ModifyItem(const QString& path)
{
    const auto folders = Folders();
    const QString relative = Relative(*folders, path, QStringLiteral("PeltaSync:FileModify"));
    const QString full = Full(*folders, relative);
    if (full.isEmpty() || LocalItem::Stat(folders->SyncFolder(), full).kind != LocalKind::File)
        return;

    // Until the upload row is open, the record alone would make the changed
    // file look like the service's: no remote change may replace it then.
    const LocalChangeLock recording(flight_.LocalChanges());
    PeltaRecVfsSyncFile local;
    local.path = relative;
    const int read = GetLocalInfo(local);
    // Gone, or no longer a file, since the look above: nothing to record.
    if (read == InfoMissing) {
        Log(QStringLiteral("PeltaSync:FileModify:File is missing"), LogSync);
        return;
    }
    if (read == InfoFailed)
        Log(QStringLiteral("PeltaSync:FileModify:File is locked"), LogSync);
    if (local.kind != XFSFile)
        return;

    if (SelfChange::IsOwn(status_, *db_, folders->SyncFolder(), relative, SelfChange::Seen::There)) {
        status_.FileMon(relative, 0, false);
        Log(QStringLiteral("PeltaSync:FileModify:in FileMon list, skip"), LogEvent);
        return;
    }

    PeltaRecVfsSyncFile stored;
    stored.kind = local.kind;
    stored.path = relative;
    if (!db_->RecGet(stored)) {
        if (stored.error) {
            Log(QStringLiteral("PeltaSync:FileModify:stored record unreadable, skip:") + relative, LogGeneral);
            return;
        }
        AddItem(relative, 0, false, false);
        return;
    }
    if (read == InfoFailed) {
        local.key = stored.key;
        if (!SnapshotLockedFile(local)) {
            Log(QStringLiteral("PeltaSync:FileModify:cannot read, not stored:") + relative, LogGeneral);
            return;
        }
    }

    if (!IsLocalChanged(local, stored)) {
        Log(QStringLiteral("DB:Upd:") + relative + QStringLiteral(":skip, file not changed"), LogSync);
        if (read == InfoFailed)
            DropUnclaimedLockedCopy(relative, local.key);
        return;
    }
    if (!ParentKeyRead(local))
        CheckParentOf(local, true, false);
    local.version = stored.version;
    // The upload row comes before the record, both in one hold of the store:
    // a record that holds the new content and a version, with no upload
    // open, would let a download placed meanwhile replace the new content.
    bool addOpen = false;
    {
        const PeltaDb::FileLock hold(*db_);
        addOpen = db_->RequestPending(relative, XSYNCFileAdd, 0);
        if (!addOpen)
            db_->AddSyncRequest(local, UploadActionOf(stored), false);
        db_->RecUpdate(local);
    }
    if (addOpen) {
        // The open add or modification sends the new content when it runs.
        evtTrayIconMsn.Set();
        evtRequestQueue.Set();
        Log(QStringLiteral("PeltaSync:event:evtRequestQueue"), LogEvent);
    }
    if (read == InfoFailed)
        DropUnclaimedLockedCopy(relative, local.key);
    Log(QStringLiteral("DB:Upd:") + relative, LogSync);
}

// A record without a version holds nothing the service gave this computer
// (a file still to come, or never sent): the local content is no edit of any
// version there, and an edit without its base would silently replace
// whatever the service holds at the path.
int PeltaSync::UploadActionOf(const PeltaRecVfsSyncFile& stored)
{
    return stored.version.isEmpty() ? XSYNCFileAdd : XSYNCFileMod;
}

bool PeltaSync::IsLocalChanged(const PeltaRecVfsSyncFile& local, const PeltaRecVfsSyncFile& stored)
{
    if (local.kind != stored.kind)
        return true;
    if (local.kind == XFSFolder)
        return local.mtime != stored.mtime;
    return !FileStamp::Describes(FileStamp::Of(stored), FileStamp::Of(local));
}

// A record written before the store kept change times and inodes matched
// the file by size and time: from now on it tells the file by all four.
void PeltaSync::CompleteStamp(const PeltaRecVfsSyncFile& local, const PeltaRecVfsSyncFile& stored)
{
    if (!FileStamp::Of(stored).Partial() || FileStamp::Of(local).Partial() || !RecordKey::IsValid(stored.key))
        return;
    db_->RecUpdateFields(stored.key, XFSFile,
                         XMap{{QStringLiteral("change_time"), QString::number(local.changeTime)},
                              {QStringLiteral("inode"), QString::number(local.inode)}});
}

// A file renamed onto the name its record has (moved away and back before
// the events came) is the recorded file when all but its change time, which
// the renames moved, agree: the record takes the new change time, nothing
// goes up. Throws like the store.
bool PeltaSync::RenamedOntoItsRecord(const PeltaRecVfsSyncFile& moved)
{
    if (moved.kind != XFSFile || FileStamp::Of(moved).Partial())
        return false;
    PeltaRecVfsSyncFile stored;
    stored.kind = XFSFile;
    stored.path = moved.path;
    if (!db_->RecGet(stored) || stored.version.isEmpty() || FileStamp::Of(stored).Partial() ||
        !FileStamp::DescribesMoved(FileStamp::Of(stored), MovedStamp(moved, SyncFolder(), ToLocalPath(moved.path))))
        return false;
    Log(QStringLiteral("PeltaSync::FileRename:back under its recorded name, unchanged:") + moved.path, LogSync);
    db_->RecUpdateFields(stored.key, XFSFile,
                         XMap{{QStringLiteral("change_time"), QString::number(moved.changeTime)},
                              {QStringLiteral("inode"), QString::number(moved.inode)}});
    return true;
}

void PeltaSync::RestampOwnMove(const QString& path, const PeltaRecVfsSyncFile& recorded, const LocalFacts& before)
{
    XMap fields;
    AddOwnMoveStamp(fields, path, recorded, before);
    if (!fields.empty())
        db_->RecUpdateFields(RecordKey(path), XFSFile, fields);
}

void PeltaSync::AddOwnMoveStamp(XMap& fields, const QString& path, const PeltaRecVfsSyncFile& recorded,
                                const LocalFacts& before)
{
    const auto folders = Folders();
    const QString full = Full(*folders, Relative(*folders, path, QStringLiteral("PeltaSync::RestampOwnMove")));
    if (full.isEmpty() || before.kind != LocalKind::File ||
        !FileStamp::Describes(FileStamp::Of(recorded), FileStamp::Of(before)))
        return;
    const LocalFacts now = LocalItem::Stat(folders->SyncFolder(), full);
    if (now.kind != LocalKind::File || !FileStamp::DescribesMoved(FileStamp::Of(before), FileStamp::Of(now)))
        return;
    fields[QStringLiteral("change_time")] = QString::number(now.change);
    fields[QStringLiteral("inode")] = QString::number(now.inode);
}

// ---- Parent folders ----------------------------------------------------------

// FillRecordKeys, and whether it read the parent folder's key from the
// store: then the parent is stored, and the caller, holding the local change
// lock since, need not look it up again before writing the record.
bool PeltaSync::ParentKeyRead(PeltaRecVfsSyncFile& record)
{
    return FillRecordKeys(record) && RecordKey::IsValid(record.parent);
}

bool PeltaSync::CheckParent(PeltaRecVfsSyncFile& record, bool queueFolderAdd, bool createMissing)
{
    Guarded("PeltaSync::CheckParent", [&] { CheckParentOf(record, queueFolderAdd, createMissing); });
    return true;
}

void PeltaSync::CheckParentOf(PeltaRecVfsSyncFile& record, bool queueFolderAdd, bool createMissing)
{
    if (record.path.isEmpty())
        return;
    const auto folders = Folders();
    const QString& root = folders->SyncFolder();
    const QString full = Full(*folders, Relative(*folders, record.path, QStringLiteral("PeltaSync::CheckParent")));
    if (full.isEmpty())
        return;
    const QString dir = full.left(full.lastIndexOf(QLatin1Char('/')));
    if (dir == root || dir.size() <= root.size())
        return;

    PeltaRecVfsSyncFile parent;
    parent.kind = XFSFolder;
    parent.path = Relative(*folders, dir, QStringLiteral("PeltaSync::CheckParent"));
    if (parent.path.isEmpty())
        return;
    const bool found = db_->RecGet(parent);
    if (parent.error) {
        Log(QStringLiteral("PeltaSync::CheckParent:stored record unreadable:") + parent.path, LogGeneral);
        return;
    }
    if (found && !RecordKey::IsValid(parent.key)) {
        Log(QStringLiteral("PeltaSync::CheckParent:stored folder key is not a key:") + parent.path, LogGeneral);
        parent.key = RecordKey(parent.path);
    }

    const bool make = createMissing && LocalItem::Stat(root, dir).kind != LocalKind::Folder;
    if (make) {
        status_.FileMon(parent.path, PeltaRequestObject::SelfChangeMark, false);
        int error = 0;
        if (!LocalItem::MakeFolder(root, dir, error))
            Log(QStringLiteral("PeltaSync::CheckParent:Err:") + dir + QLatin1Char(':') + LocalItem::ErrorText(error) +
                    QLatin1Char('(') + QString::number(error) + QLatin1Char(')'),
                LogGeneral);
    }

    if (!found) {
        FillRecordKeys(parent);
        Log(QStringLiteral("PeltaSync::CheckParent::Add Rec::") + parent.path, LogGeneral);
        if (createMissing) {
            // A folder made for an item of the service's is the service's
            // too: recorded without an add row. A deletion of it made here
            // and still waiting then finds it here again rather than added
            // anew, and leaves there what the service holds in it.
            RecordServiceFolderOf(parent.path);
        } else if (AddItem(parent.path, 0, false, false) && queueFolderAdd) {
            // The extra add row is queued only for a folder that is now stored.
            db_->AddSyncRequest(parent, XSYNCFolderAdd, false);
        }
    }
    // Unmarked only once the folder made here is stored.
    if (make)
        status_.FileMon(parent.path, 0, false);

    if (record.parent.isEmpty()) {
        // Only a folder's row can be waiting for its parent here; a file's row
        // is written by the caller afterwards.
        if (record.kind == XFSFolder && RecordKey::IsValid(record.key))
            db_->RecUpdateFields(record.key, XFSFolder, XMap{{QStringLiteral("parent"), parent.key}});
        record.parent = parent.key;
    }
}

bool PeltaSync::RecordServiceFolder(const QString& path)
{
    bool stored = false;
    Guarded("PeltaSync::RecordServiceFolder", [&] { stored = RecordServiceFolderOf(path); });
    return stored;
}

bool PeltaSync::RecordServiceFolderOf(const QString& path)
{
    PeltaRecVfsSyncFile record;
    record.path = path;
    if (GetLocalInfo(record) != InfoFound || record.kind != XFSFolder)
        return false;
    FillRecordKeys(record);
    if (record.parent.isEmpty())
        CheckParentOf(record, false, true);
    return db_->RecAdd(record, true);
}

// ---- Renamed or moved items ----------------------------------------------------

bool PeltaSync::FileRename(const QString& oldPath, const QString& newPath)
{
    bool handled = false;
    Guarded("PeltaSync::FileRename", [&] { handled = RenameItem(oldPath, newPath); });
    return handled;
}

void PeltaSync::FindStored(const QString& path, int firstKind, PeltaRecVfsSyncFile& stored)
{
    for (const int kind : {firstKind, firstKind == XFSFolder ? int(XFSFile) : int(XFSFolder)}) {
        stored.Clear();
        stored.kind = kind;
        stored.path = path;
        if (db_->RecGet(stored) || stored.error)
            return;
    }
}

// What RenameItem reads about a rename before it decides.
struct PeltaSync::RenameRead {
    std::shared_ptr<const SyncFolders> folders;
    QString oldRel;
    QString newRel;
    int read = InfoMissing;     // GetLocalInfo of the new name
    PeltaRecVfsSyncFile moved;  // what is under the new name
    PeltaRecVfsSyncFile old;    // what the store knew under the old name
    OpenRowsAt open;            // the old name's open rows (a file's only)
    RenameClassification::Facts facts;

    bool NewNameGone() const
    {
        return LocalItem::Stat(folders->SyncFolder(), Full(*folders, newRel)).kind == LocalKind::Missing;
    }
};

bool PeltaSync::RenameItem(const QString& oldPath, const QString& newPath)
{
    if (oldPath == newPath)
        return false;
    RenameRead read;
    read.folders = Folders();
    read.oldRel = Relative(*read.folders, oldPath, QStringLiteral("PeltaSync::FileRename"));
    read.newRel = Relative(*read.folders, newPath, QStringLiteral("PeltaSync::FileRename"));
    if (read.oldRel.isEmpty() || read.newRel.isEmpty() || read.oldRel == kRoot || read.newRel == kRoot ||
        read.oldRel == read.newRel)
        return false;
    Log(QStringLiteral("DB:Ren:") + read.oldRel + QLatin1Char(',') + read.newRel, LogSync);

    read.moved.path = read.newRel;
    // A change under the old name of a file that another thread is recording
    // (a download kept beside the file queues the file's own content) is
    // either recorded whole before the record moves or finds it moved. The
    // new name is read under the lock too: a replay moving the folder the
    // file moved into holds it, and the name read before would be gone with
    // that folder. Not held for a folder, whose subtree is rescanned
    // afterwards.
    std::optional<LocalChangeLock> recording;
    recording.emplace(flight_.LocalChanges());
    read.read = GetLocalInfo(read.moved);
    if (read.moved.kind != XFSFile)
        recording.reset();
    ReadRenameFacts(read);
    return ActOnRename(read, RenameClassification::Classify(read.facts));
}

// The facts of a rename after the new name was read, each only when the
// decision needs it (RenameClassification), in the order it depends on.
// Reads the store, the disk and what is in flight; changes nothing.
void PeltaSync::ReadRenameFacts(RenameRead& read)
{
    using Classification = RenameClassification;
    Classification::Facts& facts = read.facts;
    facts.read = read.read == InfoMissing  ? Classification::NewNameRead::Missing
                 : read.read == InfoFailed ? Classification::NewNameRead::Failed
                                           : Classification::NewNameRead::Found;
    facts.kind = read.moved.kind == XFSFile     ? Classification::Kind::File
                 : read.moved.kind == XFSFolder ? Classification::Kind::Folder
                                                : Classification::Kind::None;
    if (facts.read != Classification::NewNameRead::Found)
        facts.newNameGone = read.NewNameGone();
    if (Classification::NewNameDecides(facts))
        return;
    Log(QStringLiteral("PeltaSync::FileRename::0"), LogDebug);
    if (!Classification::NeedsStored(facts))
        return;

    // What moved is what the store knew under the old name, whatever the
    // disk shows now.
    FindStored(read.oldRel, read.moved.kind, read.old);
    facts.storedUnreadable = read.old.error;
    facts.stored = read.old.found;
    facts.storedIsMoved = read.old.kind == read.moved.kind && RecordKey::IsValid(read.old.key);
    facts.storedVersioned = !read.old.version.isEmpty();
    if (!Classification::NeedsOpenRows(facts))
        return;
    // An upload still open at the old name was queued for the file that
    // moved away; it tells that the record is not the service's file only
    // when what moved is the file the record describes.
    facts.movedIsRecorded = FileStamp::DescribesMoved(FileStamp::Of(read.old), FileStamp::Of(read.moved));
    // The old name's open rows, read once for the tests and the move. A
    // fetch under way queues its row before it ends, so it is asked first.
    facts.fetching = flight_.Fetches().Has(read.oldRel);
    read.open = OpenRowsOf(read.oldRel);
    facts.uploadOpen = read.open.upload;
    facts.downloadOpen = read.open.download;
    facts.oldNameHereAsRecorded = FileHereAsRecorded(read.oldRel, facts.movedIsRecorded && facts.uploadOpen);
}

bool PeltaSync::ActOnRename(RenameRead& read, RenameClassification::Outcome outcome)
{
    using Outcome = RenameClassification::Outcome;
    switch (outcome) {
    case Outcome::NotAnItem:
        return false;
    case Outcome::GoneAgain:
        return RenameRemoveOldName(read);
    case Outcome::CannotRead:
        Log(QStringLiteral("PeltaSync::FileRename:cannot read, not stored:") + read.newRel, LogGeneral);
        return true;
    case Outcome::StoredUnreadable:
        Log(QStringLiteral("PeltaSync::FileRename:stored record unreadable, skip:") + read.oldRel, LogGeneral);
        return true;
    case Outcome::FolderNotStored:
        AddMovedInFolder(read.newRel);
        Log(QStringLiteral("PeltaSync::FileRename::0-1 return"), LogDebug);
        return true;
    case Outcome::FileNotStored:
        // Nothing stored to move: the new name is simply a new item.
        if (!RenamedOntoItsRecord(read.moved))
            ModifyItem(read.newRel);
        Log(QStringLiteral("PeltaSync::FileRename::0-1 return"), LogDebug);
        return true;
    case Outcome::NotTheStoredItem:
        return RenameReplaceUnmatched(read);
    case Outcome::OldNameHereAgain:
        // A download placed the service's file under the old name after the
        // move. The record is that file's; what moved is a new item.
        return RenameAsNewItem(read, QStringLiteral("PeltaSync::FileRename:old name here again as recorded, "
                                                    "new name added:"));
    case Outcome::OldNameAwaitsDownload:
        // The old name's record waits for the service's file (a file kept
        // there against a deletion here, or new there) and does not describe
        // the file that moved: that file was made here meanwhile. Moving the
        // record would move the service's file and then replace it with this
        // one. The record stays for its download; what moved is a new item.
        return RenameAsNewItem(read, QStringLiteral("PeltaSync::FileRename:old name waits for the service's file, "
                                                    "new name added:"));
    case Outcome::NeverSent:
        return RenameNeverSent(read);
    case Outcome::MoveRecord:
        return RenameMoveRecord(read);
    }
    return false;
}

// Moved on again or deleted before this event came, or while the new name
// was being read: the later event names only the new name, which has no row,
// so the old name's row goes the way of a removal here (kept if the old name
// is back).
bool PeltaSync::RenameRemoveOldName(const RenameRead& read)
{
    Log(QStringLiteral("PeltaSync::FileRename:new name gone, old name removed:") + read.oldRel, LogGeneral);
    return RemoveItem(read.oldRel);
}

bool PeltaSync::RenameReplaceUnmatched(const RenameRead& read)
{
    Log(QStringLiteral("PeltaSync::FileRename:not the stored item, remove and add:") + read.oldRel +
            QLatin1Char(',') + read.newRel,
        LogGeneral);
    RemoveItem(read.oldRel);
    if (read.moved.kind == XFSFolder)
        AddMovedInFolder(read.newRel);
    else
        AddItem(read.newRel, 1, false, false);
    return true;
}

bool PeltaSync::RenameAsNewItem(const RenameRead& read, const QString& why)
{
    Log(why + read.oldRel + QLatin1Char(',') + read.newRel, LogGeneral);
    ModifyItem(read.newRel);
    return true;
}

// Never reached the service: there is nothing of this file's there to move,
// and a move would take whatever the service holds under the old name
// (another computer's file) away with it. The new name is a new item; the
// old name is dropped only when nothing is there, else its record and open
// add belong to the file made there again.
bool PeltaSync::RenameNeverSent(const RenameRead& read)
{
    RemoveItem(read.oldRel);
    ModifyItem(read.newRel);
    Log(QStringLiteral("PeltaSync::FileRename::0-2 return"), LogDebug);
    return true;
}

// The record moves with the item. A file that could not be read (in use) is
// moved from its snapshot; without one, the old name goes the way of a
// removal if the new name went meanwhile, else nothing is stored.
bool PeltaSync::RenameMoveRecord(RenameRead& read)
{
    // Only a file's move holds the local change lock since the parent's key
    // was read.
    const bool parentRead = ParentKeyRead(read.moved) && read.moved.kind == XFSFile;
    if (read.read == InfoFailed && !SnapshotLockedFile(read.moved)) {
        if (read.NewNameGone())
            return RenameRemoveOldName(read);
        Log(QStringLiteral("PeltaSync::FileRename:cannot read, not stored:") + read.newRel, LogGeneral);
        return true;
    }
    const bool renamed = RenameStored(read.moved, read.old, parentRead, read.open.upload);
    // Unless the move came with new content (a modification row), no row
    // takes the copy.
    if (read.read == InfoFailed)
        DropUnclaimedLockedCopy(read.moved.path, read.moved.key);
    return renamed;
}

// A folder that arrives under a new name with nothing stored to move: what
// is in it was never recorded under this name, and the monitor reported it
// (if at all) under the old one, where it is gone now. Its subtree is taken
// in at once, as for a stored folder that moved.
void PeltaSync::AddMovedInFolder(const QString& path)
{
    if (AddItem(path, 1, false, false))
        ResyncLocal(path, true, false);
}

// unsent: an upload row is open under the old name (a change recorded there
// whose upload has not run yet: that row finds nothing there any more, and
// the record matches the file).
bool PeltaSync::RenameStored(PeltaRecVfsSyncFile& moved, const PeltaRecVfsSyncFile& old, bool parentRead,
                             bool unsent)
{
    const bool isFolder = moved.kind == XFSFolder;
    Log(QStringLiteral("PeltaSync::FileRename::1"), LogDebug);
    moved.version = old.version;
    if (!parentRead)
        CheckParentOf(moved, true, false);

    // A record the journal's replay writes below the old name while the
    // subtree moves would stay behind there: the replay writes under this
    // lock, and after the move its rows take it to the new name.
    std::optional<LocalChangeLock> carrying;
    // A folder's rows, its move row and the old row's removal are one step:
    // all written, or (a write failed) all as they were.
    std::optional<StoreSavepoint> whole;
    if (isFolder) {
        carrying.emplace(flight_.LocalChanges());
        whole.emplace(*db_);
        if (!whole->IsOpen())
            return false;
    }
    // Told before the records move: a fetch of the new name that reads its
    // record from now on reads the moved file's.
    flight_.Moves().MovedOnto(moved.path);
    db_->RecAdd(moved, true);
    Log(QStringLiteral("PeltaSync::FileRename::2"), LogDebug);
    int folders = 0;
    int files = 0;
    std::int64_t size = 0;
    bool written = true;
    if (isFolder) {
        MoveSubtree(old.key, old.path, old.path, moved.path, folders, files, 1, written);
    } else {
        files = 1;
        size = old.size;
    }
    Log(QStringLiteral("PeltaSync::FileRename::3"), LogDebug);

    XMap extra{{QStringLiteral("total_move_size"), QString::number(size)},
               {QStringLiteral("total_move_inode"), QString::number(folders + files)}};
    // The version moved: the service's file moves only while it still is it.
    if (!isFolder)
        extra[QStringLiteral("version")] = old.version;
    written = db_->AddSyncRequestTo(moved, isFolder ? XSYNCFolderMove : XSYNCFileMove, false, &old, extra) && written;
    Log(QStringLiteral("PeltaSync::FileRename::4"), LogDebug);
    written = db_->RecDelete(old.path, old.kind) && written;
    if (isFolder && !(written && whole->Commit())) {
        Log(QStringLiteral("PeltaSync::FileRename:the store failed, the folder's rows stay as they were:") + old.path +
                QLatin1Char(',') + moved.path,
            LogGeneral);
        return false;
    }
    whole.reset();

    // The move alone would leave the service with the old content.
    if (!isFolder &&
        (unsent || !FileStamp::DescribesMoved(FileStamp::Of(old),
                                              MovedStamp(moved, SyncFolder(), ToLocalPath(moved.path))))) {
        Log(QStringLiteral("DB:Ren:") + moved.path + QStringLiteral(":content changed, queue modification"), LogSync);
        db_->AddSyncRequest(moved, XSYNCFileMod, false);
    }
    if (isFolder) {
        CarryDownloads(old.path, moved.path);
        CarryUploads(old.path, moved.path);
        carrying.reset();
        ResyncLocal(moved.path, true, false);
    }
    return true;
}

// Whether an upload (an add or a modification) and a download are still to
// run for the path, in one read. An unreadable store counts as a download
// still to come and no upload, as the tests one by one would have it.
PeltaSync::OpenRowsAt PeltaSync::OpenRowsOf(const QString& path)
{
    OpenRowsAt open{false, true};
    Guarded("PeltaSync::OpenRowsOf", [&] {
        const auto statement = db_->NewStatement();
        const int found = db_->QueryWith(
            QStringLiteral("select coalesce(max((action=") + QString::number(XSYNCFileAdd) +
                QStringLiteral(" or action=") + QString::number(XSYNCFileMod) +
                QStringLiteral(") and status<10), 0) as upload, coalesce(max(action=") +
                QString::number(XSYNCFileGet) +
                QStringLiteral(" and status<=7), 0) as download from sync_request where path=") +
                PeltaRec::Literal(path) + QStringLiteral(" and commit_time is null"),
            *statement);
        if (found <= 0 || !statement->FetchRow())
            return;
        open.upload = db_->GetColumnInt(QStringLiteral("upload"), *statement) != 0;
        open.download = db_->GetColumnInt(QStringLiteral("download"), *statement) != 0;
    });
    return open;
}

// The paths of rows still to run below a folder whose action and status
// match the condition. Throws like the store.
QStringList PeltaSync::OpenRowsBelow(const QString& folder, const QString& condition)
{
    const QString below = folder + QLatin1Char('\\');
    // The store counts characters, not UTF-16 units.
    const qsizetype characters = below.toUcs4().size();
    const QString sql = QStringLiteral("select distinct path from sync_request where ") + condition +
                        QStringLiteral(" and commit_time is null and substr(path, 1, ") +
                        QString::number(characters) + QStringLiteral(")=") + PeltaRec::Literal(below);
    QStringList paths;
    const auto statement = db_->NewStatement();
    if (db_->QueryWith(sql, *statement) > 0) {
        while (statement->FetchRow())
            paths << db_->ColumnText(QStringLiteral("path"), *statement);
    }
    return paths;
}

// Downloads queued below a folder that moved here follow it: under the old
// name they would find no record, and the service's change would never come.
// Throws like the store.
void PeltaSync::CarryDownloads(const QString& oldFolder, const QString& newFolder)
{
    const QStringList paths = OpenRowsBelow(oldFolder, QStringLiteral("action=") + QString::number(XSYNCFileGet) +
                                                           QStringLiteral(" and status<=7"));
    for (const QString& path : paths) {
        // What the old name's row fetched so far is of no use any more.
        status_.CancelTransfer(path);
        DropWaitingDownload(path, RecordKey(path));
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = newFolder + path.mid(oldFolder.size());
        if (!db_->RecGet(record))
            continue;
        Log(QStringLiteral("DB:Ren:download follows the move:") + path + QLatin1Char(',') + record.path, LogSync);
        QueueFileGet(record);
    }
}

// Uploads queued below a folder that moved here follow it as well: the rows
// under the old name find nothing there and end, and the moved records
// already hold the content those rows were to send, so a rescan of the new
// name finds nothing to send either. Throws like the store.
void PeltaSync::CarryUploads(const QString& oldFolder, const QString& newFolder)
{
    const QStringList paths = OpenRowsBelow(oldFolder, QStringLiteral("(action=") + QString::number(XSYNCFileAdd) +
                                                           QStringLiteral(" or action=") +
                                                           QString::number(XSYNCFileMod) +
                                                           QStringLiteral(") and status<10"));
    for (const QString& path : paths) {
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = newFolder + path.mid(oldFolder.size());
        if (!db_->RecGet(record) || UploadRowOpen(record.path))
            continue;
        Log(QStringLiteral("DB:Ren:upload follows the move:") + path + QLatin1Char(',') + record.path, LogSync);
        db_->AddSyncRequest(record, UploadActionOf(record), false);
    }
}
