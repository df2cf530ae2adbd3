#include "sync/engine/ReplayEntry.h"

#include "foundation/Constants.h"
#include "foundation/PeltaFSQueue.h"
#include "foundation/ProcessState.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/PeltaRec.h"
#include "sync/engine/RecordWithCounts.h"
#include "sync/engine/ShellNotice.h"
#include "sync/engine/UnsentFolderMoves.h"
#include "sync/engine/flight/InFlight.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/RecordKey.h"
#include "sync/rules/SafeReplace.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace {

const QString kWhere = QStringLiteral("PeltaSync:ResyncJournal:");

// The stored record with the entry's facts: what a fetch asks for. A move
// carries no size: the record's stands (ReplayEntry::FetchMoved fills it).
PeltaRecVfsSyncFile Wanted(const PeltaRecVfsSyncFile& stored, const JournalEntry& entry)
{
    PeltaRecVfsSyncFile wanted;
    wanted.Assign(&stored);
    wanted.version = entry.version;
    wanted.size = entry.size.value_or(stored.size);
    wanted.ctime = static_cast<std::int32_t>(entry.mtime);
    wanted.mtime = wanted.ctime;
    return wanted;
}

}  // namespace

ReplayEntry::ReplayEntry(PeltaSync& engine, MountedFolder& mounted, Batch& batch)
    : engine_(engine), batch_(batch), recycle_(engine, mounted), root_(engine.SyncFolder())
{
}

EntryOutcome ReplayEntry::Apply(const JournalEntry& entry)
{
    switch (entry.kind) {
    case XSYNCFileAdd:
    case XSYNCFileMod:
        return FetchFile(entry);
    case XSYNCFileDel:
    case XSYNCFolderDel:
        return Recycle(entry);
    case XSYNCFileMove:
        return MoveFile(entry);
    case XSYNCFolderAdd:
        return AddFolder(entry);
    case XSYNCFolderMod:
        return EntryOutcome::Applied;
    case XSYNCFolderMove:
        return MoveFolder(entry);
    default:
        return EntryOutcome::NotApplied;
    }
}

void ReplayEntry::SetOwnNewer(const RemoteRecycle::OwnNewer& ownNewer)
{
    ownNewer_ = ownNewer;
    recycle_.SetOwnNewer(ownNewer);
}

// ---- Helpers -------------------------------------------------------------------------------

bool ReplayEntry::Stored(const QString& path, int kind, PeltaRecVfsSyncFile& record, bool& error)
{
    record.Clear();
    record.kind = kind;
    record.path = path;
    const bool found = engine_.Db().RecGet(record);
    error = record.error;
    if (error)
        PeltaSync::Log(kWhere + QStringLiteral("stored record unreadable:") + path, LogGeneral);
    return found && !error;
}

// The folder is looked up and the record written in one hold of the lock
// under which a folder's move here carries its subtree along: a record
// written under the old name once the subtree went would stay there alone,
// without its folder, and the file would never come to the new name.
bool ReplayEntry::InsertFromEntry(const QString& path, const JournalEntry& entry, PeltaRecVfsSyncFile& record,
                                  bool contentHere)
{
    LocalChangeLock recording(engine_.Flight().LocalChanges());
    record.Clear();
    record.kind = XFSFile;
    record.path = UnsentFolderMoves::Read(engine_.Db()).NameHere(path);
    if (record.path != path)
        PeltaSync::Log(kWhere + QStringLiteral("follows the folder's move here:") + path + QLatin1Char(',') +
                           record.path,
                       LogGeneral);
    engine_.FillRecordKeys(record);
    if (!RecordKey::IsValid(record.key))
        return false;
    if (record.parent.isEmpty()) {
        // A folder the store does not know: asked of the service, which is
        // never done under the lock.
        recording.Release();
        engine_.CheckParent(record, false, true);
        PeltaSync::Log(QStringLiteral("CheckParent=") + record.parent, LogGeneral);
    }
    record.ctime = static_cast<std::int32_t>(entry.mtime);
    if (contentHere) {
        record.version = entry.version;
        record.mtime = record.ctime;
        record.size = entry.size.value_or(0);
    }
    // Otherwise the service's facts are written once its content is in
    // place: a local file that appears meanwhile is not based on them.
    return engine_.Db().RecAdd(record, true);
}

bool ReplayEntry::Fetch(const PeltaRecVfsSyncFile& stored, const JournalEntry& entry, bool written)
{
    PeltaRecVfsSyncFile wanted = Wanted(stored, entry);
    if (engine_.GetFileDirect(wanted, false, written ? &stored : nullptr))
        return true;
    // Whatever kept it from coming now, a download row brings it later; a
    // record without its file and without a row would read as a local
    // deletion to the next rescan.
    engine_.QueueFileGet(wanted);
    return false;
}

void ReplayEntry::Uncount(const JournalEntry& entry)
{
    --batch_.counts[static_cast<std::size_t>(entry.kind)];
}

void ReplayEntry::Mark(const QString& path)
{
    engine_.Status().FileMon(path, PeltaRequestObject::SelfChangeMark, false);
}

void ReplayEntry::Unmark(const QString& path)
{
    engine_.Status().FileMon(path, 0, false);
}

void ReplayEntry::Settle(const QString& path)
{
    engine_.Status().FileMon(path, 1, true);
}

// ---- Files added or changed ----------------------------------------------------------------

EntryOutcome ReplayEntry::FetchFile(const JournalEntry& entry)
{
    const QString& path = entry.path;
    // From before the record is written until the content is in place or a
    // download row stands for it.
    const IncomingFetches::Scope fetching(engine_.Flight().Fetches(), path);
    // The record, and whether a move here away from the name is open in the
    // entry's version, in one statement.
    RecordWithCounts read(path);
    const int movedAway = read.AddCount(PeltaSync::MovedAwayInVersionSql(path, entry.version));
    const bool readOk = read.Read(engine_.Db());
    PeltaRecVfsSyncFile stored = read.Record();
    if (!readOk || stored.error) {
        PeltaSync::Log(kWhere + QStringLiteral("stored record unreadable:") + path, LogGeneral);
        return EntryOutcome::NotApplied;
    }
    const bool found = stored.found;
    if (!found) {
        const QString moved = NameAfterMoveHere(path);
        if (!moved.isEmpty())
            return FetchUnderMovedName(entry, moved);
        FileStoreClassification::Facts unrecorded;
        unrecorded.movedAwayInVersion = read.CountAt(movedAway) > 0;
        if (FileStoreClassification::Classify(unrecorded) == FileStoreClassification::Outcome::MovedAway) {
            PeltaSync::Log(kWhere + QStringLiteral("the file moved away here, not fetched again:") + path, LogSync);
            Uncount(entry);
            return EntryOutcome::Applied;
        }
    }
    bool fetch = true;
    bool written = false;
    if (found) {
        switch (FileStoreClassification::Classify(ReadFileStore(entry, stored))) {
        case FileStoreClassification::Outcome::AlreadyHere:
            fetch = false;
            break;
        case FileStoreClassification::Outcome::Fetch:
        case FileStoreClassification::Outcome::MovedAway:  // only without a record
            break;
        case FileStoreClassification::Outcome::FetchBeside:
            if (!StopVouching(stored))
                return EntryOutcome::NotApplied;
            break;
        }
        if (stored.parent.isEmpty()) {
            engine_.CheckParent(stored, false, true);
            PeltaSync::Log(QStringLiteral("CheckParent=") + stored.parent, LogGeneral);
            if (!stored.parent.isEmpty())
                engine_.Db().RecUpdateFields(stored.key, XFSFile, XMap{{QStringLiteral("parent"), stored.parent}});
        }
    } else if (FolderGoneOnBothSides(engine_.ParentPath(path), engine_.ParentPath(entry.JournalPath()))) {
        // Its folder went there after it was added: the file is not there
        // either, and its folder is not made again here for it.
        Uncount(entry);
        return EntryOutcome::Applied;
    } else if (!InsertFromEntry(path, entry, stored, false)) {
        PeltaSync::Log(kWhere + QStringLiteral("cannot record ") + path, LogGeneral);
        return EntryOutcome::NotApplied;
    } else {
        written = true;
    }

    // The name here, which a folder's move here may have changed.
    const QString here = stored.path;
    std::optional<IncomingFetches::Scope> fetchingHere;
    if (here != path)
        fetchingHere.emplace(engine_.Flight().Fetches(), here);
    engine_.SetParentIcon(here, batch_.parents);
    if (!fetch) {
        if (entry.kind == XSYNCFileAdd)
            batch_.lastPath = here;
        return EntryOutcome::Applied;
    }
    if (Fetch(stored, entry, written)) {
        engine_.SetIcon(here, XICOSync);
        batch_.lastPath = here;
    } else {
        Uncount(entry);
    }
    return EntryOutcome::Applied;
}

FileStoreClassification::Facts ReplayEntry::ReadFileStore(const JournalEntry& entry,
                                                          const PeltaRecVfsSyncFile& stored)
{
    FileStoreClassification::Facts facts;
    facts.recorded = true;
    facts.sameVersion = stored.version == entry.version;
    facts.recordVersioned = !stored.version.isEmpty();
    bool entryNumber = false;
    bool recordNumber = false;
    const qlonglong entryVersion = entry.version.toLongLong(&entryNumber);
    const qlonglong recordVersion = stored.version.toLongLong(&recordNumber);
    facts.entryNewer = entryNumber && recordNumber && entryVersion > recordVersion;
    facts.add = entry.kind == XSYNCFileAdd;
    facts.byThisSide = !ownKey_.isEmpty() && entry.agentKey == ownKey_;
    facts.fileHere = LocalItem::Stat(root_, engine_.ToLocalPath(entry.path)).kind == LocalKind::File;
    // Asked only where it decides: an add over the file here, the record
    // in the entry's version or one it may be added over.
    const bool mayDecide = facts.sameVersion || (facts.recordVersioned && facts.entryNewer && !facts.byThisSide);
    facts.moveOntoOpen = facts.add && facts.fileHere && mayDecide && engine_.MoveOntoOpen(entry.path);
    return facts;
}

bool ReplayEntry::StopVouching(PeltaRecVfsSyncFile& stored)
{
    PeltaSync::Log(kWhere + QStringLiteral("added there over the file here, which its agent never saw; fetched beside it:") +
                       stored.path,
                   LogSync);
    if (!engine_.Db().RecUpdateFields(stored.key, XFSFile, XMap{{QStringLiteral("version"), QString()}}))
        return false;
    stored.version.clear();
    return true;
}

QString ReplayEntry::NameAfterMoveHere(const QString& path)
{
    const QString parent = engine_.ParentPath(path);
    if (parent.isEmpty() || parent == QLatin1String("\\") || engine_.LocalFolderExists(parent))
        return {};
    const QString moved = engine_.NameAfterFolderMoves(path, 0, std::numeric_limits<int>::max());
    return moved == path ? QString() : moved;
}

EntryOutcome ReplayEntry::FetchUnderMovedName(const JournalEntry& entry, const QString& moved)
{
    Uncount(entry);
    PeltaRecVfsSyncFile stored;
    bool error = false;
    if (Stored(moved, XFSFile, stored, error) || error) {
        // Whatever stands for that name here already is left to its rows.
        PeltaSync::Log(kWhere + QStringLiteral("folder moved here, the new name is taken:") + entry.path +
                           QLatin1Char(',') + moved,
                       LogGeneral);
        return error ? EntryOutcome::NotApplied : EntryOutcome::Applied;
    }
    if (!InsertFromEntry(moved, entry, stored, false)) {
        PeltaSync::Log(kWhere + QStringLiteral("cannot record ") + moved, LogGeneral);
        return EntryOutcome::NotApplied;
    }
    PeltaSync::Log(kWhere + QStringLiteral("folder moved here, fetched under its new name:") + entry.path +
                       QLatin1Char(',') + moved,
                   LogSync);
    if (engine_.QueueFileGet(Wanted(stored, entry)))
        return EntryOutcome::Applied;
    // A record without its file and without a row would read as a local
    // deletion; the entry is tried again instead.
    engine_.Db().RecDelete(moved, XFSFile);
    return EntryOutcome::NotApplied;
}

// ---- Recycled -----------------------------------------------------------------------------

// A removal here, or a file kept, is the entry applied.
EntryOutcome ReplayEntry::OutcomeOf(RemoteRecycle::Result result)
{
    switch (result) {
    case RemoteRecycle::Result::Removed:
    case RemoteRecycle::Result::Kept:
        return EntryOutcome::Applied;
    case RemoteRecycle::Result::Failed:
        return EntryOutcome::NotApplied;
    case RemoteRecycle::Result::Stopped:
        break;
    }
    return EntryOutcome::Stop;
}

EntryOutcome ReplayEntry::OwnFileRecycled(const JournalEntry& entry)
{
    return OutcomeOf(recycle_.OwnFile(entry.path));
}

EntryOutcome ReplayEntry::Recycle(const JournalEntry& entry)
{
    const RemoteRecycle::Result result = entry.isFolder ? recycle_.Folder(entry.path) : recycle_.File(entry.path);
    switch (result) {
    case RemoteRecycle::Result::Removed:
        if (!entry.isFolder)
            batch_.lastPath = entry.path;
        return EntryOutcome::Applied;
    case RemoteRecycle::Result::Kept:
        Uncount(entry);
        return EntryOutcome::Applied;
    case RemoteRecycle::Result::Failed:
        Uncount(entry);
        return EntryOutcome::NotApplied;
    case RemoteRecycle::Result::Stopped:
        break;
    }
    return EntryOutcome::Stop;
}

// ---- Files moved -----------------------------------------------------------------------------

EntryOutcome ReplayEntry::MoveFile(const JournalEntry& entry)
{
    if (entry.path == entry.destPath)
        return EntryOutcome::Applied;
    const AfterFileMove after = MoveFileLocked(entry);
    switch (after.then) {
    case AfterFileMove::Then::FetchMoved:
        return FetchMoved(entry);
    case AfterFileMove::Then::FetchMovedAway:
        return FetchMovedAway(entry);
    case AfterFileMove::Then::Finish:
        break;
    }
    return after.outcome;
}

ReplayEntry::AfterFileMove ReplayEntry::MoveFileLocked(const JournalEntry& entry)
{
    using Outcome = FileMoveClassification::Outcome;
    using Then = AfterFileMove::Then;
    const LocalChangeLock moving(engine_.Flight().LocalChanges());
    PeltaRecVfsSyncFile source;
    bool downloadOpen = false;
    const FileMoveClassification::Facts facts = ReadFileMove(entry, source, downloadOpen);
    switch (FileMoveClassification::Classify(facts)) {
    case Outcome::ReadAgain:
        return {Then::Finish, EntryOutcome::NotApplied};
    case Outcome::SourceGone:
        return FollowGoneSource(entry, facts);
    case Outcome::NotTheMovedFile:
        return LeaveAndFetch(entry, QStringLiteral("the file here is not the one moved, the service's file fetched:"),
                             Then::FetchMoved);
    case Outcome::WentUpAfterTheMove:
        return LeaveAndFetch(entry,
                             QStringLiteral("the file here went up after the move, kept, the destination fetched:"),
                             Then::FetchMoved);
    case Outcome::NeverTheServices:
        return LeaveAndFetch(entry, QStringLiteral("not the service's file here, kept, the destination fetched:"),
                             Then::FetchMovedAway);
    case Outcome::DestinationTaken:
        return LeaveAndFetch(entry, QStringLiteral("destination taken, the service's file fetched beside it:"),
                             Then::FetchMovedAway);
    case Outcome::MoveHere:
        break;
    }
    return MoveHere(entry, facts, source, downloadOpen);
}

FileMoveClassification::Facts ReplayEntry::ReadFileMove(const JournalEntry& entry, PeltaRecVfsSyncFile& source,
                                                        bool& downloadOpen)
{
    const QString& orig = entry.path;
    FileMoveClassification::Facts facts;
    facts.entryMtime = entry.mtime;
    facts.entrySize = entry.size;
    // The old name's record, whether the new name has one, and the old
    // name's open rows, in one statement. Content still to go up under the
    // old name goes with the file: the old name's row finds nothing left to
    // send. Read before whether this side's file went up meanwhile: an upload
    // whose commit lands in between is marked as landed before its row
    // ends, so one of the two answers sees it. Asked the other way round, a
    // commit landing between them would leave the file taken for the
    // service's older one. The open move onto the old name is read before
    // the marks as well: a move that lands in between is marked before its
    // row ends.
    RecordWithCounts read(orig);
    const int targetCount = read.AddCount(QStringLiteral("select count(*) from vfs_sync_file where path=") +
                                          PeltaRec::Literal(entry.destPath));
    const int uploadCount = read.AddCount(PeltaSync::UploadRowOpenSql(orig));
    const int addCount = read.AddCount(PeltaSync::AddRowOpenSql(orig));
    const int moveOntoCount = read.AddCount(PeltaSync::MoveOntoOpenSql(orig));
    const int downloadCount = read.AddCount(PeltaSync::DownloadOpenSql(orig));
    facts.recordUnreadable = !read.Read(engine_.Db());
    if (facts.recordUnreadable) {
        PeltaSync::Log(kWhere + QStringLiteral("stored record unreadable:") + orig, LogGeneral);
        return facts;
    }
    source.Clear();
    if (read.Record().found)
        source = read.Record();
    facts.sourceRecorded = read.Record().found;
    facts.targetRecorded = read.CountAt(targetCount) > 0;
    facts.sourceVersioned = !source.version.isEmpty();
    facts.recordMtime = source.mtime;
    facts.recordSize = source.size;
    facts.sourceHere = LocalItem::Stat(root_, engine_.ToLocalPath(orig)).kind;
    if (facts.sourceHere != LocalKind::File)
        return facts;
    facts.unsent = read.CountAt(uploadCount) > 0;
    facts.unsentAdd = read.CountAt(addCount) > 0;
    facts.moveOntoOpen = read.CountAt(moveOntoCount) > 0;
    if (facts.moveOntoOpen)
        return facts;
    downloadOpen = read.CountAt(downloadCount) > 0;
    facts.ownNewer = ownNewer_ && ownNewer_(orig);
    facts.destinationHere = LocalItem::Stat(root_, engine_.ToLocalPath(entry.destPath)).kind;
    return facts;
}

// Gone here already: the record follows the move, the file comes from the
// service.
ReplayEntry::AfterFileMove ReplayEntry::FollowGoneSource(const JournalEntry& entry,
                                                         const FileMoveClassification::Facts& facts)
{
    if (facts.sourceRecorded) {
        if (facts.targetRecorded)
            engine_.Db().RecDelete(entry.path, XFSFile);
        else
            engine_.MoveFolder(entry.path, entry.destPath);
    }
    return {AfterFileMove::Then::FetchMoved, EntryOutcome::Applied};
}

ReplayEntry::AfterFileMove ReplayEntry::LeaveAndFetch(const JournalEntry& entry, const QString& why,
                                                      AfterFileMove::Then then)
{
    PeltaSync::Log(kWhere + why + entry.Describe(), LogGeneral);
    return {then, EntryOutcome::Applied};
}

ReplayEntry::AfterFileMove ReplayEntry::MoveHere(const JournalEntry& entry,
                                                 const FileMoveClassification::Facts& facts,
                                                 const PeltaRecVfsSyncFile& source, bool downloadOpen)
{
    const QString from = engine_.ToLocalPath(entry.path);
    // Looked at again before the destination's folder may be made here.
    if (LeftDuringTheMove(entry, from))
        return {AfterFileMove::Then::Finish, EntryOutcome::NotApplied};
    const QString parentKey = MakeParentOf(entry.destPath);

    Mark(entry.path);
    Mark(entry.destPath);
    int error = 0;
    const LocalFacts before = LocalItem::Stat(root_, from);
    if (!SafeReplace::MoveNoReplace(root_, from, engine_.ToLocalPath(entry.destPath), error))
        return NotMovedHere(entry, from, error);
    return SettleMovedHere(entry, facts, source, before, downloadOpen, parentKey);
}

ReplayEntry::AfterFileMove ReplayEntry::NotMovedHere(const JournalEntry& entry, const QString& from, int error)
{
    Unmark(entry.path);
    Unmark(entry.destPath);
    if (LeftDuringTheMove(entry, from))
        return {AfterFileMove::Then::Finish, EntryOutcome::NotApplied};
    PeltaSync::Log(kWhere + QStringLiteral("file not moved, the destination fetched:") + entry.Describe() +
                       QLatin1Char(':') + LocalItem::ErrorText(error),
                   LogGeneral);
    return {AfterFileMove::Then::FetchMovedAway, EntryOutcome::Applied};
}

ReplayEntry::AfterFileMove ReplayEntry::SettleMovedHere(const JournalEntry& entry,
                                                        const FileMoveClassification::Facts& facts,
                                                        const PeltaRecVfsSyncFile& source, const LocalFacts& before,
                                                        bool downloadOpen, const QString& parentKey)
{
    const QString& orig = entry.path;
    const QString& dest = entry.destPath;
    if (facts.targetRecorded)
        engine_.Db().RecDelete(dest, XFSFile);
    // A download still open for the old path (a change the service made
    // before the move that has not come yet) means the file moved here is
    // older than the service's: its record keeps its version and the
    // service's content is fetched at the new path. So does a change the
    // service made before the move that never came
    // (FileMoveClassification::ServiceChangedBeforeMove; its download may
    // have ended when the old name was gone there). The download row was
    // read with the facts, under this lock.
    const bool older = FileMoveClassification::ServiceChangedBeforeMove(facts) || downloadOpen;
    XMap fields;
    if (!older) {
        // The service gave the moved file a version of its own.
        fields[QStringLiteral("version")] = entry.version;
    }
    // The folder's key read when it was made here stays, under this lock.
    if (!parentKey.isEmpty())
        fields[QStringLiteral("parent")] = parentKey;
    // The record moves, takes the change time the rename left and the
    // version in one update.
    engine_.MoveOwnRenamedFile(orig, dest, source, before, fields);
    engine_.SetIcon(orig, XICODel);
    engine_.SetIcon(dest, XICOSync);
    ShellNotice::ItemUpdated(orig);
    Unmark(orig);
    Unmark(dest);
    // A change the file carried here goes up as a modification of its new
    // path.
    engine_.FileModify(dest);
    if (facts.unsent) {
        QueueUnsent(dest);
        // The old name's rows have nothing left to send, and a file put at
        // the old name there later is no base of theirs.
        engine_.EndUploadsOfPath(orig);
    }
    if (older) {
        // The old path's download, running or waiting, and what it fetched
        // so far are of no use now. A transfer of the old path while content
        // of it is still to go up may be that upload: it is left to end.
        if (!facts.unsent)
            engine_.Status().CancelTransfer(orig);
        engine_.DropWaitingDownload(orig, engine_.RecordKey(orig));
        return {AfterFileMove::Then::FetchMoved, EntryOutcome::Applied};
    }
    batch_.lastPath = dest;
    return {AfterFileMove::Then::Finish, EntryOutcome::Applied};
}

// The record already holds the unsent content's time and size (the change
// was seen under the old name), so the new path would look unchanged.
void ReplayEntry::QueueUnsent(const QString& dest)
{
    if (engine_.UploadRowOpen(dest))
        return;
    PeltaRecVfsSyncFile record;
    bool error = false;
    if (!Stored(dest, XFSFile, record, error))
        return;
    PeltaSync::Log(kWhere + QStringLiteral("unsent content moved with the file, queued under its new name:") + dest,
                   LogGeneral);
    engine_.Db().AddSyncRequest(record, PeltaSync::UploadActionOf(record), false);
}

// The move could not be made here: the destination comes from the service
// (beside a local file there, as a conflict copy), and the source goes as
// it went on the service - unless it changed here, then it stays and goes
// up as a new file (RemoteRecycle).
EntryOutcome ReplayEntry::FetchMovedAway(const JournalEntry& entry)
{
    const EntryOutcome fetched = FetchMoved(entry);
    if (fetched != EntryOutcome::Applied)
        return fetched;
    return OutcomeOf(recycle_.File(entry.path));
}

EntryOutcome ReplayEntry::FetchMoved(const JournalEntry& entry)
{
    const QString& dest = entry.destPath;
    PeltaRecVfsSyncFile target;
    bool error = false;
    const bool found = Stored(dest, XFSFile, target, error);
    if (error)
        return EntryOutcome::NotApplied;
    if (!found && FolderGoneOnBothSides(engine_.ParentPath(dest), engine_.ParentPath(dest))) {
        // Its new folder went there after the move (an entry read again,
        // or one the next entries move or recycle): the file is not there
        // either, and the folder is not made again here for it.
        Uncount(entry);
        return EntryOutcome::Applied;
    }
    if (!found && !InsertFromEntry(dest, entry, target, false)) {
        PeltaSync::Log(kWhere + QStringLiteral("cannot record ") + dest, LogGeneral);
        return EntryOutcome::NotApplied;
    }
    if (!entry.size)
        target.size = MovedSize(dest, target.size);
    if (Fetch(target, entry))
        engine_.SetIcon(target.path, XICOSync);
    else
        Uncount(entry);
    batch_.lastPath = target.path;
    ShellNotice::ItemUpdated(entry.path);
    return EntryOutcome::Applied;
}

// A move's entry carries no size, which decides whether the file is fetched
// now or by a download row: the service's size of the file at its new name,
// else the record's.
std::int64_t ReplayEntry::MovedSize(const QString& dest, std::int64_t recorded)
{
    PeltaRecVfsSyncFile remote;
    remote.kind = XFSFile;
    remote.path = dest;
    return engine_.LookUpRemote(remote) == PeltaSync::Remote::Listed ? remote.size : recorded;
}

// The file's folder moved here since the file was looked at: the file is
// under the folder's new name, and the entry is read again once that move is
// taken in, to move it there.
bool ReplayEntry::LeftDuringTheMove(const JournalEntry& entry, const QString& from)
{
    if (LocalItem::Stat(root_, from).kind != LocalKind::Missing)
        return false;
    PeltaSync::Log(kWhere + QStringLiteral("file left here during the move, read again:") + entry.Describe(),
                   LogGeneral);
    Uncount(entry);
    return true;
}

// ---- Folders added ---------------------------------------------------------------------------

EntryOutcome ReplayEntry::AddFolder(const JournalEntry& entry)
{
    const QString& path = entry.path;
    const QString full = engine_.ToLocalPath(path);
    const LocalFacts facts = LocalItem::Stat(root_, full);
    if (facts.kind == LocalKind::Unknown) {
        PeltaSync::Log(kWhere + QStringLiteral("cannot look at ") + path + QLatin1Char(':') +
                           LocalItem::ErrorText(facts.error),
                       LogGeneral);
        return EntryOutcome::NotApplied;
    }
    if (facts.kind == LocalKind::File || facts.kind == LocalKind::Other) {
        PeltaSync::Log(kWhere + QStringLiteral("not a folder here, left alone:") + path, LogGeneral);
        Uncount(entry);
        return EntryOutcome::Applied;
    }
    const bool make = facts.kind == LocalKind::Missing;
    if (make) {
        // Moved or removed there since (and taken in here already): not
        // made again under its old name.
        if (FolderGoneOnBothSides(path, entry.JournalPath())) {
            Uncount(entry);
            return EntryOutcome::Applied;
        }
        if (!MakeFolder(path))
            return EntryOutcome::NotApplied;
        engine_.SetIcon(path, XICOSync);
    }
    PeltaRecVfsSyncFile stored;
    bool storeError = false;
    if (!Stored(path, XFSFolder, stored, storeError) && !storeError)
        engine_.RecordServiceFolder(path);
    if (make)
        Settle(path);  // its record is written
    return storeError ? EntryOutcome::NotApplied : EntryOutcome::Applied;
}

// ---- Folders moved ---------------------------------------------------------------------------

EntryOutcome ReplayEntry::MoveFolder(const JournalEntry& entry)
{
    using Outcome = FolderMoveClassification::Outcome;
    const QString& orig = entry.path;
    const QString& dest = entry.destPath;
    if (orig == dest)
        return EntryOutcome::Applied;
    PeltaRecVfsSyncFile source;
    int lookError = 0;
    const FolderMoveClassification::Facts facts = ReadFolderMove(entry, source, lookError);
    switch (FolderMoveClassification::Classify(facts)) {
    case Outcome::ReadAgain:
        return EntryOutcome::NotApplied;
    case Outcome::DestinationTaken:
        PeltaSync::Log(kWhere + QStringLiteral("destination taken, source kept:") + entry.Describe(), LogGeneral);
        WalkDestination(dest);
        return EntryOutcome::Applied;
    case Outcome::NotTheMovedFolder:
        PeltaSync::Log(kWhere + QStringLiteral("folder here came after the move, kept:") + entry.Describe(),
                       LogGeneral);
        WalkDestination(dest);
        // The walk made the moved folder: it is recorded as the service's.
        if (!facts.targetRecorded && engine_.LocalFolderExists(dest))
            engine_.RecordServiceFolder(dest);
        return EntryOutcome::Applied;
    case Outcome::MoveHere:
        return MoveFolderHere(entry, facts, source);
    case Outcome::SourceUnreadable:
        PeltaSync::Log(kWhere + QStringLiteral("cannot look at ") + orig + QLatin1Char(':') +
                           LocalItem::ErrorText(lookError),
                       LogGeneral);
        return EntryOutcome::NotApplied;
    case Outcome::RowsFollow:
        return FolderRowsFollow(entry, source);
    case Outcome::WalkAndRecord:
        WalkDestination(dest);
        // Never here under its old name: the walk made it, and it is
        // recorded as a folder the replay makes is.
        if (engine_.LocalFolderExists(dest))
            AddFolderRecord(dest, source, entry.version);
        return EntryOutcome::Applied;
    case Outcome::Walk:
        break;
    }
    WalkDestination(dest);
    return EntryOutcome::Applied;
}

FolderMoveClassification::Facts ReplayEntry::ReadFolderMove(const JournalEntry& entry, PeltaRecVfsSyncFile& source,
                                                            int& lookError)
{
    FolderMoveClassification::Facts facts;
    // The records of both names in one statement.
    QHash<QString, PeltaRecVfsSyncFile> records;
    source.Clear();
    source.kind = XFSFolder;
    source.path = entry.path;
    facts.recordUnreadable = !engine_.Db().RecGetPaths({entry.path, entry.destPath}, XFSFolder, records);
    if (facts.recordUnreadable) {
        PeltaSync::Log(kWhere + QStringLiteral("stored record unreadable:") + entry.path, LogGeneral);
        return facts;
    }
    const auto stored = records.constFind(entry.path);
    facts.sourceRecorded = stored != records.constEnd();
    if (facts.sourceRecorded)
        source = *stored;
    facts.targetRecorded = records.contains(entry.destPath);
    const LocalFacts sourceFacts = LocalItem::Stat(root_, engine_.ToLocalPath(entry.path));
    facts.sourceHere = sourceFacts.kind;
    lookError = sourceFacts.error;
    if (facts.sourceHere != LocalKind::Folder)
        return facts;
    facts.destinationHere = LocalItem::Stat(root_, engine_.ToLocalPath(entry.destPath)).kind;
    // A folder of this side's that never reached the service holds no version
    // of it; only then is the store asked for its add.
    const bool neverThere = facts.sourceRecorded && source.version.isEmpty() && FolderAddUnsent(entry.path);
    facts.cameLater = movedHereLater_ && movedHereLater_(entry.path, neverThere);
    return facts;
}

// An add of the folder made here is open and has not reached the service:
// not registered, or registered and refused; it lands after the entry,
// whatever the entry did to a folder of the name there. One whose commit
// went unanswered may have landed before the entry (a move of this side's
// folder, then) and is not counted. Throws like the store: the entry is
// read again.
bool ReplayEntry::FolderAddUnsent(const QString& path)
{
    return engine_.Db().NewStatement()->QueryDouble(
               QStringLiteral("select count(*) from sync_request where path=") + PeltaRec::Literal(path) +
               QStringLiteral(" and action=") + QString::number(XSYNCFolderAdd) +
               QStringLiteral(" and commit_time is null and status<") + QString::number(PeltaSync::RequestCommit)) > 0;
}

EntryOutcome ReplayEntry::MoveFolderHere(const JournalEntry& entry, const FolderMoveClassification::Facts& facts,
                                         const PeltaRecVfsSyncFile& source)
{
    const QString& dest = entry.destPath;
    // The new name's folder may be missing here: its own entry was passed,
    // the folder being gone there already (a later entry moves or recycles
    // it). It is made here as a file's move makes it, so that the later
    // entry takes it along with what it holds; left out, the moved folder
    // stayed here under its old name while the service had it elsewhere or
    // not at all.
    MakeParentOf(dest);
    const bool moved = RenameFolderHere(entry, facts, source);
    WalkDestination(dest);
    if (moved)
        engine_.ResyncLocal(dest, true, false);
    return EntryOutcome::Applied;
}

bool ReplayEntry::RenameFolderHere(const JournalEntry& entry, const FolderMoveClassification::Facts& facts,
                                   const PeltaRecVfsSyncFile& source)
{
    const QString& orig = entry.path;
    const QString& dest = entry.destPath;
    const QString to = engine_.ToLocalPath(dest);
    // Taken before the rename: once the files are gone from the old paths,
    // the request worker cancels those rows. A change here being recorded
    // below the folder is either recorded before (its row is among these and
    // moves with the folder) or finds its file gone; so does one whose event
    // is still queued under the old path. The rescan after the walk takes
    // those in at the new path.
    const LocalChangeLock moving(engine_.Flight().LocalChanges());
    const QStringList unsent = facts.sourceRecorded ? UnsentBelow(orig) : QStringList();
    Mark(orig);
    Mark(dest);
    int error = 0;
    if (!LocalItem::RenameNoReplace(root_, engine_.ToLocalPath(orig), to, error)) {
        Unmark(orig);
        Unmark(dest);
        PeltaSync::Log(kWhere + QStringLiteral("folder not moved, source kept:") + entry.Describe() +
                           QLatin1Char(':') + LocalItem::ErrorText(error),
                       LogGeneral);
        return false;
    }
    LocalItem::SyncParent(root_, to, error);
    if (!facts.targetRecorded)
        AddFolderRecord(dest, source, entry.version);
    if (facts.sourceRecorded && MoveFolderRows(source, dest)) {
        RequeueMoved(unsent, orig, dest);
        // A move or deletion made here in the folder and not sent yet
        // follows it as well: under the old name the service refuses a move
        // into the folder, which then leaves the file here under a record
        // that claims the service has it there. So does an open add of the
        // folder, which would make it anew under the old name, and a download
        // that has fetched nothing yet.
        engine_.AllRowsFollowFolder(orig, dest);
    }
    engine_.SetIcon(orig, XICODel);
    engine_.SetIcon(dest, XICOSync);
    ShellNotice::ItemUpdated(orig);
    Unmark(orig);
    Unmark(dest);
    return true;
}

// Missing here but recorded: its rows move now, and the folder is made; its
// content comes from the service. Should the walk not bring all of it, the
// rescan restores what is missing before anything could take it for deleted
// here.
EntryOutcome ReplayEntry::FolderRowsFollow(const JournalEntry& entry, const PeltaRecVfsSyncFile& source)
{
    const QString& dest = entry.destPath;
    AddFolderRecord(dest, source, entry.version);
    MoveFolderRows(source, dest);
    if (MakeFolder(dest))
        Settle(dest);
    engine_.SetIcon(entry.path, XICODel);
    engine_.SetIcon(dest, XICOSync);
    WalkDestination(dest);
    QueueRestoringRescan(dest);
    return EntryOutcome::Applied;
}

void ReplayEntry::AddFolderRecord(const QString& path, const PeltaRecVfsSyncFile& source, const QString& version)
{
    PeltaRecVfsSyncFile record;
    record.kind = XFSFolder;
    record.path = path;
    engine_.FillRecordKeys(record);
    record.version = version;
    if (source.found) {
        record.ctime = source.ctime;
        record.mtime = source.mtime;
    }
    engine_.CheckParent(record, true, false);
    engine_.Db().RecAdd(record, true);
}

bool ReplayEntry::MoveFolderRows(const PeltaRecVfsSyncFile& source, const QString& dest)
{
    const bool moved = RecordKey::IsValid(source.key) &&
                       engine_.MoveStoredFolderRecords(source.key, engine_.RecordKey(dest), source.path, dest);
    if (!moved) {
        // The rows not moved yet stay reachable from the source's own row.
        PeltaSync::Log(QStringLiteral("PeltaSync:resyncJournal:XSyncFolderMove:catch exception"), LogGeneral);
        return false;
    }
    // The destination's row stands for the source's own row now.
    engine_.Db().RecDelete(source.path, XFSFolder);
    return true;
}

// Paths below folder whose change made here has not gone up yet.
QStringList ReplayEntry::UnsentBelow(const QString& folder)
{
    QStringList paths;
    const auto statement = engine_.Db().NewStatement();
    const QString sql =
        QStringLiteral("select distinct path from sync_request where commit_time is null and status<10 and (action=") +
        QString::number(XSYNCFileAdd) + QStringLiteral(" or action=") + QString::number(XSYNCFileMod) +
        QStringLiteral(") and path>=") + PeltaRec::Literal(folder + QLatin1Char('\\')) + QStringLiteral(" and path<") +
        PeltaRec::Literal(folder + QLatin1Char(']'));
    if (engine_.Db().QueryWith(sql, *statement) > 0) {
        while (statement->FetchRow())
            paths << engine_.Db().ColumnText(QStringLiteral("path"), *statement);
    }
    return paths;
}

// The moved records keep the time and size of a change made here, so at the
// new paths that change reads as synchronised: it goes up from there.
void ReplayEntry::RequeueMoved(const QStringList& unsent, const QString& orig, const QString& dest)
{
    for (const QString& path : unsent)
        QueueUnsent(dest + path.mid(orig.size()));
}

bool ReplayEntry::MakeFolder(const QString& path)
{
    const QString full = engine_.ToLocalPath(path);
    Mark(path);
    int error = 0;
    bool made = LocalItem::MakeFolder(root_, full, error) || error == EEXIST;
    if (!made && error == ENOENT) {
        // Its own folder is missing too.
        PeltaRecVfsSyncFile record;
        record.kind = XFSFolder;
        record.path = path;
        engine_.FillRecordKeys(record);
        engine_.CheckParent(record, false, true);
        made = LocalItem::MakeFolder(root_, full, error);
    }
    if (made)
        return true;
    Unmark(path);
    PeltaSync::Log(kWhere + QStringLiteral("cannot make ") + path + QLatin1Char(':') + LocalItem::ErrorText(error),
                   LogGeneral);
    return false;
}

QString ReplayEntry::MakeParentOf(const QString& path)
{
    PeltaRecVfsSyncFile parent;
    parent.kind = XFSFolder;
    parent.path = path;
    if (!engine_.ParentKeyRead(parent)) {
        engine_.CheckParent(parent, false, true);
        return {};
    }
    // The folder is stored: only the folder here may be missing, and it is
    // not looked up in the store again.
    const QString folder = engine_.ParentPath(path);
    if (!engine_.LocalFolderExists(folder) && MakeFolder(folder))
        Settle(folder);
    return parent.parent;
}

bool ReplayEntry::FolderGoneOnBothSides(const QString& path, const QString& journalPath)
{
    if (path.isEmpty() || path == QLatin1String("\\") || engine_.LocalFolderExists(path))
        return false;
    if (OnService(journalPath) || (journalPath != path && OnService(path)))
        return false;
    PeltaSync::Log(kWhere + QStringLiteral("folder neither here nor on the service, not made:") + path, LogGeneral);
    return true;
}

bool ReplayEntry::OnService(const QString& folder)
{
    if (folder == QLatin1String("\\"))
        return true;
    PeltaRecVfsSyncFile remote;
    remote.kind = XFSFolder;
    remote.path = folder;
    return engine_.LookUpRemote(remote) != PeltaSync::Remote::Absent;
}

void ReplayEntry::WalkDestination(const QString& dest)
{
    QString timestamp;
    engine_.ResyncRemote(dest, true, true, true, timestamp, 1);
}

void ReplayEntry::QueueRestoringRescan(const QString& path)
{
    PushFinal(XMOResyncLocalNoRemoval, path);
}
