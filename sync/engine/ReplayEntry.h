#pragma once

// Applies one usable journal entry (JournalEntry) that another agent
// committed to the local folder and the store, the safe way:
//
// - File added or changed: recorded (with the service's version, time and
//   size when the store does not know it) and fetched through the engine's
//   direct download, whose safe replace puts the service's content beside a
//   local file that changed as a conflict copy. A file that cannot be fetched
//   now is left to a download row, so no later rescan takes its missing local
//   copy for a local deletion.
// - Recycled: RemoteRecycle (only what still matches its record goes).
// - File moved: the local file is renamed, never over anything; a locally
//   changed file keeps its content and its record moves with it, the change
//   then goes up as a modification. When the source is missing, or the move
//   cannot be made (the destination is taken here), the destination is
//   fetched - beside a local file there - and the source goes here as it
//   went there, unless it changed here: then it stays and goes up as new.
//   A file here that was never the service's (no record, or one without a
//   version) is not the one moved: it stays and goes up as new, and the
//   destination is fetched.
// - Folder added: made locally and recorded.
// - Folder moved: renamed locally, never over anything, and its rows follow;
//   a move that fails keeps the source whole. A source that is missing
//   locally has its rows moved and a rescan of the destination queued that
//   restores rather than removes (the files may not have arrived yet). The
//   destination is then walked on the service.
//
// Names compare exactly. One object per replay, on the engine's thread.

#include "sync/engine/JournalEntry.h"
#include "sync/engine/PeltaSync.h"
#include "sync/engine/RemoteRecycle.h"
#include "sync/engine/replay/FileMoveClassification.h"
#include "sync/engine/replay/FileStoreClassification.h"
#include "sync/engine/replay/FolderMoveClassification.h"

#include <QString>
#include <QStringList>

class MountedFolder;

class ReplayEntry {
public:
    // What the entries of one replay leave for the batch notice.
    struct Batch {
        PeltaSync::ActionCounts counts{};
        QString lastPath;
        PeltaSync::ParentCounter parents;
    };

    ReplayEntry(PeltaSync& engine, MountedFolder& mounted, Batch& batch);

    // entry is Usable; its kind's counter has been raised already.
    EntryOutcome Apply(const JournalEntry& entry);
    // A Usable recycling of a file that this side committed itself
    // (RemoteRecycle::OwnFile).
    EntryOutcome OwnFileRecycled(const JournalEntry& entry);
    static EntryOutcome OutcomeOf(RemoteRecycle::Result result);

    // Whether this side put content at a path on the service after the
    // entry being applied was committed; such a file here is not the one
    // another agent's move or recycling was about, and stays.
    void SetOwnNewer(const RemoteRecycle::OwnNewer& ownNewer);
    // Whether this side made or moved a folder at a path (or above it) after
    // the entry being applied; such a folder is not the one another agent's
    // move or recycling was about, and stays.
    void SetMovedHereLater(const RemoteRecycle::MovedHereLater& movedHereLater)
    {
        movedHereLater_ = movedHereLater;
        recycle_.SetMovedHereLater(movedHereLater);
    }

    // This computer's agent key: its own entries are not another
    // computer's adds.
    void SetOwnKey(const QString& ownKey) { ownKey_ = ownKey; }

    // The final queue's command for a folder whose rows were moved before its
    // content arrived: rescan it, restoring what is missing (removeMissing
    // off).
    static void QueueRestoringRescan(const QString& path);

private:
    EntryOutcome FetchFile(const JournalEntry& entry);
    // Only reads: the facts of a file added or changed there against its
    // record here (stored, found), for FileStoreClassification.
    FileStoreClassification::Facts ReadFileStore(const JournalEntry& entry, const PeltaRecVfsSyncFile& stored);
    // FetchBeside: the record keeps no version, so nothing vouches for the
    // file here being the service's; false when the store refused.
    bool StopVouching(PeltaRecVfsSyncFile& stored);
    // Where a folder's move here, not yet done on the service, takes the
    // file at path there; empty when no such move is open or the path's
    // folder is here.
    QString NameAfterMoveHere(const QString& path);
    // A file added or changed there below a folder that moved here: the
    // move brings it to moved there, and it comes here under that name by
    // a download row, once the move is done.
    EntryOutcome FetchUnderMovedName(const JournalEntry& entry, const QString& moved);
    EntryOutcome Recycle(const JournalEntry& entry);
    EntryOutcome MoveFile(const JournalEntry& entry);
    // What a file move's step under the local change lock leaves to do once
    // the lock is given back: the fetches ask the service, which is never
    // done under the lock.
    struct AfterFileMove {
        enum class Then { Finish, FetchMoved, FetchMovedAway };
        Then then = Then::Finish;
        EntryOutcome outcome = EntryOutcome::Applied;
    };
    // Reads the move's facts, classifies them (FileMoveClassification) and
    // acts on the outcome, all in one hold of the local change lock: a change
    // here being recorded under the old name is either recorded before the
    // file is looked at (its row is open) or finds the file gone.
    AfterFileMove MoveFileLocked(const JournalEntry& entry);
    // Only reads: the records of both names (source gets the old name's)
    // with the old name's open rows in one statement, the file here under
    // both names, and this side's uploads after the move, in the order
    // FileMoveClassification gives.
    // Also whether a download row of the old name is open (downloadOpen),
    // read in the same statement as the old name's record and open rows.
    FileMoveClassification::Facts ReadFileMove(const JournalEntry& entry, PeltaRecVfsSyncFile& source,
                                               bool& downloadOpen);
    // SourceGone: the record follows the move, the file comes from the service.
    AfterFileMove FollowGoneSource(const JournalEntry& entry, const FileMoveClassification::Facts& facts);
    // The file here is not moved: why is logged, then the destination is
    // fetched (then FetchMoved), or fetched and the source taken away here as
    // it went there unless it changed here (then FetchMovedAway).
    AfterFileMove LeaveAndFetch(const JournalEntry& entry, const QString& why, AfterFileMove::Then then);
    // MoveHere: the file is renamed here, never over anything.
    AfterFileMove MoveHere(const JournalEntry& entry, const FileMoveClassification::Facts& facts,
                           const PeltaRecVfsSyncFile& source, bool downloadOpen);
    // The rename failed: the file is read again when it left meanwhile, else
    // the destination is fetched and the source taken away.
    AfterFileMove NotMovedHere(const JournalEntry& entry, const QString& from, int error);
    // The rename was made: the records, rows, icons and transfers follow it.
    AfterFileMove SettleMovedHere(const JournalEntry& entry, const FileMoveClassification::Facts& facts,
                                  const PeltaRecVfsSyncFile& source, const LocalFacts& before, bool downloadOpen,
                                  const QString& parentKey);
    EntryOutcome AddFolder(const JournalEntry& entry);
    EntryOutcome MoveFolder(const JournalEntry& entry);
    // Only reads: the folder records of both names in one statement (source
    // gets the old name's), the folder here under both names; lookError why
    // the old name could not be looked at.
    FolderMoveClassification::Facts ReadFolderMove(const JournalEntry& entry, PeltaRecVfsSyncFile& source,
                                                   int& lookError);
    // Whether an add of the folder at path made here is open and has not
    // reached the service (FolderMoveClassification::Facts::cameLater).
    bool FolderAddUnsent(const QString& path);
    // MoveHere: renamed here, never over anything, then the destination is
    // walked (and rescanned when the rename was made).
    EntryOutcome MoveFolderHere(const JournalEntry& entry, const FolderMoveClassification::Facts& facts,
                                const PeltaRecVfsSyncFile& source);
    // The rename and its rows, in one hold of the local change lock; true
    // when the folder moved.
    bool RenameFolderHere(const JournalEntry& entry, const FolderMoveClassification::Facts& facts,
                          const PeltaRecVfsSyncFile& source);
    // RowsFollow: the records and rows move, the folder is made and filled.
    EntryOutcome FolderRowsFollow(const JournalEntry& entry, const PeltaRecVfsSyncFile& source);

    // The stored record of path and kind; false with error set when the
    // store could not be read.
    bool Stored(const QString& path, int kind, PeltaRecVfsSyncFile& record, bool& error);
    // A record of path, stored under its name here (UnsentFolderMoves):
    // with the entry's version, time and size when the content is here
    // already, without them for a file still to come.
    bool InsertFromEntry(const QString& path, const JournalEntry& entry, PeltaRecVfsSyncFile& record,
                         bool contentHere);
    // Fetches the stored file of path (GetFileDirect) with the entry's
    // facts; a file not fetched now is left to a download row. True when it
    // is in place now.
    // written: stored was just written here, its row is not read again.
    bool Fetch(const PeltaRecVfsSyncFile& stored, const JournalEntry& entry, bool written = false);
    // Fetches the destination of a file move that could not be made locally.
    EntryOutcome FetchMoved(const JournalEntry& entry);
    std::int64_t MovedSize(const QString& dest, std::int64_t recorded);
    // The same when the source is still here but could not be moved: the
    // source then goes here as it went there.
    EntryOutcome FetchMovedAway(const JournalEntry& entry);
    // True (the entry uncounted) when the file to move is no longer there.
    bool LeftDuringTheMove(const JournalEntry& entry, const QString& from);
    // Queues the modification of a moved file whose content had not gone up
    // under its old name.
    void QueueUnsent(const QString& dest);
    bool MoveFolderRows(const PeltaRecVfsSyncFile& source, const QString& dest);
    // What changed here below a folder and has not gone up yet; queued
    // again under dest once the folder moved (the rows of the old paths
    // find nothing there any more).
    QStringList UnsentBelow(const QString& folder);
    void RequeueMoved(const QStringList& unsent, const QString& orig, const QString& dest);
    void AddFolderRecord(const QString& path, const PeltaRecVfsSyncFile& source, const QString& version);
    // Makes the folder (and its own folder when that is missing too); true
    // when it is there. The folder keeps the engine's full mark then: the
    // caller lowers it to the settle mark (Settle) once the folder's record
    // is written, so that the monitor's report of the new folder is judged
    // against that record and counts as the engine's own, never as the
    // user's addition (held with a rename right after it, that addition
    // would turn the user's move into an add under the new name).
    bool MakeFolder(const QString& path);
    // Makes the folder that holds path here when it is missing (and its own
    // folders), recorded as the service's.
    // The key of the folder path is in when it was read from the store (the
    // folder is stored then), else empty.
    QString MakeParentOf(const QString& path);
    // True when the folder is missing here and the service says it has no
    // such folder either (an entry read again after a stopped replay, of a
    // folder moved or removed there since). The service is asked by the
    // name its journal gave as well as by the name here: a folder moved here
    // whose move has not reached the service yet holds the item under its
    // old name there.
    bool FolderGoneOnBothSides(const QString& path, const QString& journalPath);
    // Whether the service may have the folder (anything but a clear "absent").
    bool OnService(const QString& folder);
    void WalkDestination(const QString& dest);
    void Uncount(const JournalEntry& entry);
    void Mark(const QString& path);
    void Unmark(const QString& path);
    // Lowers the path's mark to the short settle mark.
    void Settle(const QString& path);

    PeltaSync& engine_;
    Batch& batch_;
    RemoteRecycle recycle_;
    RemoteRecycle::OwnNewer ownNewer_;
    RemoteRecycle::MovedHereLater movedHereLater_;
    QString ownKey_;
    QString root_;
};
