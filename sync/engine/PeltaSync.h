#pragma once

// The sync engine of one signed-in account. Every thread that changes the
// local store or talks to the service about files owns one engine, with its
// own connection to "profile.db" and its own service client; the settings
// facade, the settings store and the status object are shared.
//
// Paths. A relative path is a path below the sync folder with a leading "\"
// (\Docs\a.txt); "\" alone is the sync folder. Records and request rows hold
// relative paths. A full path is the sync folder (an absolute "/" path)
// followed by "/" and the relative path's names; the conversion happens only
// here, at the file-system boundary. Every path, whether it comes from the
// disk, the store or the service, passes PathGuard first; one that would
// leave the sync folder is refused with a log line, and the operations treat
// the empty text they then get as "nothing there".
//
// Items on disk are regular files and folders only (LocalItem): links, FIFOs,
// sockets and devices are never opened or followed.
//
// Threads. One thread uses an engine, with one exception: another thread may
// convert paths (ToLocalPath and the other path operations) while the
// user-interface thread re-binds the engine (SetAgentSetting). The sync and
// cache folders are therefore one immutable snapshot, swapped whole under a
// lock, and the abort flag is atomic. Each operation works on the snapshot it
// took when it started.
//
// Store failures of the access layer never leave an operation: they are
// logged and the operation ends as if the store had found nothing.

#include "foundation/Constants.h"
#include "foundation/PeltaRequestObject.h"
#include "foundation/PeltaTrackConflict.h"
#include "foundation/db/PeltaRecSyncRequest.h"
#include "foundation/db/PeltaRecVfsSyncFile.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/text/XMap.h"
#include "sync/engine/OverlayMarkers.h"
#include "sync/engine/admission/RefusedFileMove.h"
#include "sync/engine/admission/RowAdmission.h"
#include "sync/engine/local/RenameClassification.h"
#include "sync/rules/FailedReads.h"
#include "sync/rules/PendingLocalMoves.h"
#include "sync/rules/SafeReplace.h"
#include "sync/rules/SelfChange.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class InFlight;
class PeltaAPI;
class PeltaDb;
class PeltaReg;
class PeltaSyncAgentSetting;
class RecordBatch;
class ServiceSubtree;
struct RemoteEntry;
class SyncFolders;

class PeltaSync {
public:
    // Folder text (a relative path up to and including its last "\") to the
    // number of items below it marked so far in one batch.
    using ParentCounter = std::map<QString, int>;

    // Results of GetLocalInfo, GetFileInfo, GetFolderInfo and SetFileInfo.
    static constexpr int InfoFound = 1;
    static constexpr int InfoMissing = 0;
    static constexpr int InfoFailed = -1;

    // States passed to the status object for a file: in use for an upload,
    // and a finished download waiting because the local file is in use.
    static constexpr int FileStateInUse = 1;
    static constexpr int FileStateDownloadWaits = 5;

    // Status values of a request row.
    static constexpr int RequestNoJournal = 0;
    static constexpr int RequestRegister = 1;   // to be registered (setSyncJournal)
    static constexpr int RequestCommit = 3;     // registered, to be committed; stored only when
                                                // the commit went unanswered (its key is kept)
    static constexpr int RequestCommitted = 4;  // commit_time set
    static constexpr int RequestTransfer = 5;   // registered, transfer pending
    static constexpr int RequestTransferAlt = 6;
    static constexpr int RequestFetched = 7;    // download in the cache folder, not yet in place
    static constexpr int RequestFetchDone = 8;
    static constexpr int RequestCancelled = 12;

    // Files up to this size are fetched at once by GetFileDirect; larger
    // ones become download rows.
    static constexpr std::int64_t DirectFetchLimit = 1048576;

    // What HandleJournalError did with a row besides its result.
    enum class JournalErrorEffect {
        None,       // nothing, or only counted or notified
        Settled,    // the service already has what the row asked for, or it no longer matters
        Register,   // the row is at status 1 again, to be registered anew
        Cancelled,  // the row is cancelled
    };

    // Per-action counters of one batch (indexed by XSYNCAction).
    using ActionCounts = std::array<int, 15>;

    // Opens the engine's own connection to "profile.db" (running its
    // upgrades) and its own service client. reg and settings are shared and
    // not owned; neither may be null, and both (and flight, status and
    // conflicts) must outlive the engine. flight is what is in flight in the
    // engine this object works for, shared by all its objects. sync_folder
    // and user_sn are read from settings.
    PeltaSync(PeltaReg* reg, PeltaSyncAgentSetting* settings, InFlight& flight,
              PeltaRequestObject& status = RequestObject, PeltaTrackConflict& conflicts = TrackConflict);
    ~PeltaSync();
    PeltaSync(const PeltaSync&) = delete;
    PeltaSync& operator=(const PeltaSync&) = delete;

    // ---- Binding and the abort flag --------------------------------------------
    // Re-binds engine and service client to the store, reads sync_folder
    // again (a new folder snapshot) and raises the abort flag. userSn and the
    // marker folder keep their values. Any thread.
    void SetAgentSetting(PeltaSyncAgentSetting* settings);
    // False once the application exits or the abort flag is raised.
    bool IsRunning() const;
    bool AbortRaised() const { return abort_.load(); }
    // Only the engine's owner lowers the flag.
    void ClearAbort() { abort_.store(false); }
    // Stops a running pass at its next abort test (the owning thread is
    // being stopped). Any thread.
    void RaiseAbort() { abort_.store(true); }

    static void Log(const QString& text, int category);
    // The value of a flat map's entry; "" when there is none.
    static QString Field(const XMap& map, const char* name);

    QString SyncFolder() const;
    QString CacheDir() const;
    const QString& UserSn() const { return userSn_; }
    const QString& ShellCacheDir() const { return shellCacheDir_; }
    PeltaDb& Db() { return *db_; }
    PeltaTrackConflict& Conflicts() { return conflicts_; }
    PeltaAPI& Api() { return *api_; }
    PeltaReg* Reg() const { return reg_; }
    PeltaSyncAgentSetting* Settings() const { return settings_.load(); }
    PeltaRequestObject& Status() { return status_; }
    InFlight& Flight() { return flight_; }
    // A setting that the engine itself writes (last_sync_time,
    // first_sync_time, ...): into the shared settings store and "config.db"
    // at once, then told to the application (EngineNotices::SetSetting),
    // which mirrors the keys flagged for the registry. Any thread.
    void StoreSetting(const QString& name, const QString& value);

    // ---- Paths and keys ----------------------------------------------------------
    // A full path inside the sync folder as a relative path; a text that is
    // relative already is returned checked. "", "0" and the folder itself
    // give "\"; a trailing separator is dropped. Anything that would leave
    // the sync folder gives "" (logged).
    QString ToRelativePath(const QString& full) const;
    // A relative path (or a full path inside the sync folder) as a full path.
    // "\", "0" and "" give the folder followed by "/". Refused: "" (logged).
    QString ToLocalPath(const QString& path) const;
    // The relative path of the folder that holds path; "" when refused.
    QString ParentPath(const QString& path) const;
    // The record key of a relative path for this engine's member.
    QString RecordKey(const QString& relativePath) const;
    // Fills parent, key, name and sn of a record whose path is set. True
    // when the parent key came from the store (an item below a folder; the
    // parent is empty while that folder is not stored), false directly in the
    // sync folder (parent "\") or when the path is refused (nothing filled).
    bool FillRecordKeys(PeltaRecVfsSyncFile& record);

    // ---- Local items -------------------------------------------------------------
    // The relative path (or "0" for the sync folder itself) is a folder.
    bool LocalFolderExists(const QString& path) const;
    // Kind, times and size of the record's path from the disk: InfoFound,
    // InfoMissing (nothing there, or no item: a link, FIFO, socket or device,
    // logged) or InfoFailed (there, but it cannot be read or is in use).
    int GetLocalInfo(PeltaRecVfsSyncFile& record);
    int GetFileInfo(const QString& full, PeltaRecVfsSyncFile& record);
    // Three attempts 100 ms apart before InfoFailed.
    int GetFolderInfo(const QString& full, PeltaRecVfsSyncFile& record);
    // Sets a file's modification time; creation and access times stay. The
    // time the file system then holds (it may round or clamp) is put into
    // readBack: that, not mtime, is the time to store.
    int SetFileInfo(const QString& full, std::int64_t mtime, std::int64_t* readBack = nullptr);
    // The file cannot be opened for reading or is in use (FileInUse). A
    // missing file counts as locked too; callers test existence first.
    bool IsFileLocked(const QString& full);
    // Copies a file that cannot be read in place to its snapshot "_" + key
    // in the cache folder and takes times and size from the copy, then
    // reports the path in use to the status object. False for a folder or
    // when the copy fails (the record keeps what it had).
    bool SnapshotLockedFile(PeltaRecVfsSyncFile& record);
    // The copy of a file in use ("_" + key) waits only while an upload row
    // of the path is open to take it; with none (the change needed no row,
    // or the last such row ended) nothing ever would, and it is removed.
    void DropUnclaimedLockedCopy(const QString& path, const QString& key, int excludeRowid = 0);
    // Stores the item's current modification time in its record.
    void UpdateFileMTime(const QString& path, int kind);
    // Dot-names are hidden already; nothing to do.
    void HideFile(const QString& full);
    // Creates the cache folder when missing. False when it cannot be made or
    // something other than a folder has its name.
    bool EnsureCacheDir();
    void SetFileMessage(const QString& path, int state);

    // ---- Overlay markers -----------------------------------------------------
    void SetIcon(const QString& path, int state);
    void RefreshAllIcons();
    void SetParentIcon(const QString& path, ParentCounter& counter);
    void RefreshParentIcons(ParentCounter& counter);

    // ---- File filter -----------------------------------------------------------
    static bool IsIgnoredFile(const QString& path);

    // ---- Local changes -------------------------------------------------------
    // An item appeared or may have changed: store it and queue an add or a
    // modification. level 0 or 1 checks the parent folder first; level 1 or
    // more leaves a folder-add mark for a new folder. force skips, for a
    // file, the unchanged and pending-request tests.
    void FileAdd(const QString& path, int level, bool lowPriority, bool force);
    // FileAdd (path, level, false, false) of the items of one folder (the
    // new or changed files a rescan found there, the items a copied folder's
    // listing reported), its files read and written in a few statements per
    // RecordBatch::MaxRows, all of a batch or none. Items it cannot take in
    // together (folders, files read from a copy or in another folder, or
    // whose folder is not stored) go through FileAdd one by one after the
    // batch. False when a batch could not be read or written.
    bool AddFiles(const QStringList& paths, int level = 0);
    // A file's content changed: queue a modification when its size or time
    // really changed.
    void FileModify(const QString& path);
    // Lowers the path's self-change mark to the settle mark once the
    // engine's own change there is recorded. Every event while the mark was
    // high counted as the engine's own, so a user's write in that time went
    // unreported: a file that no longer agrees with its record is taken in
    // as the user's change now.
    void SettleOwnChange(const QString& path);
    // The same for many paths, their records read together; known holds
    // the records the caller has just written (SelfChange::DiskDiffers).
    void SettleOwnChanges(const QStringList& paths, const QHash<QString, SelfChange::Recorded>& known = {});
    // A folder by its time; a file by its FileStamp.
    static bool IsLocalChanged(const PeltaRecVfsSyncFile& local, const PeltaRecVfsSyncFile& stored);
    // Fills in a record's missing change time and inode from the file here
    // that it describes by size and time. Throws like the store.
    void CompleteStamp(const PeltaRecVfsSyncFile& local, const PeltaRecVfsSyncFile& stored);
    // The upload a local change of a stored file goes up as: an add when the
    // record holds no version of the service's, otherwise a modification.
    static int UploadActionOf(const PeltaRecVfsSyncFile& stored);
    // An item was renamed or moved: move its rows (a folder's whole subtree)
    // and queue a move. False when the names are equal, either is refused or
    // the new path does not exist.
    bool FileRename(const QString& oldPath, const QString& newPath);
    bool MoveFolder(const QString& oldPath, const QString& newPath);
    // Re-keys the rows of a moved file, or of a folder's subtree; oldPath and
    // newPath are those of the top item at every depth. The counters grow by
    // the folders and files moved.
    bool MoveFolderRecords(const QString& oldKey, const QString& newKey, const QString& oldPath,
                           const QString& newPath, int& folders, int& files, std::int64_t& size, int depth);
    // MoveFolderRecords of a folder the caller read from the store under
    // oldPath with the key oldKey: the key is not looked up as a file's.
    bool MoveStoredFolderRecords(const QString& oldKey, const QString& newKey, const QString& oldPath,
                                 const QString& newPath);
    // An item is gone: delete its rows and queue one deletion. False when
    // the path is empty, refused or still there.
    bool FileRemove(const QString& path);
    // An upload landed at a path where this side has neither the file nor
    // its record any more (the file was moved away here meanwhile): unless a
    // deletion of the path is open already, what the upload made there is
    // deleted, in the version it got. True when the deletion was queued.
    bool DeleteLandedUpload(const PeltaRecSyncRequest& upload);
    // The same for a folder's add or move that this side's commit made: the
    // folder was renamed or removed here before the row landed, and its
    // record is gone (a move of the old name refused for want of the folder,
    // say).
    // Unless a deletion of the path is open still, the folder is deleted
    // there. True when the deletion was queued.
    bool DeleteLandedFolder(const PeltaRecSyncRequest& add);
    bool DeleteRecords(const QString& path, int kind, int depth);
    // Makes sure the item's parent folder is stored (and, with createMissing,
    // exists) and fills the record's parent when it was empty.
    bool CheckParent(PeltaRecVfsSyncFile& record, bool queueFolderAdd, bool createMissing);
    // Records a folder here that the service has (one it told of, or one
    // made for an item of its), its missing parents likewise; no row is
    // queued. False when the path is no folder here or the store failed.
    bool RecordServiceFolder(const QString& path);

    // ---- Rescan ----------------------------------------------------------------
    // Compares a folder with everything below it against the store and
    // queues every difference (LocalRescan). Complete only when every folder
    // was read; a folder that could not be read is skipped with its subtree.
    PassResult ResyncLocal(const QString& path, bool checkFile, bool removeMissing, bool unused = false);

    // ---- Downloads ---------------------------------------------------------------
    // Queues the download of a stored file (XSYNCFileGet, status 5) unless
    // one is open for its path, and signals "Global\XRequestFileTransfer".
    // True when a download of the path is open afterwards.
    bool QueueFileGet(const PeltaRecVfsSyncFile& record);

    // ---- Request rows --------------------------------------------------------
    // A request row passes: 1 (registration), then for uploads and downloads
    // 5 (transfer), then 3 in memory (commit) and 4 (committed); a download
    // goes 5, 7 (fetched into the cache folder), 8 (in place). 12 is
    // cancelled. A record with rowid 0 touches no row.

    // Takes the next open row (statuses 1, 3, 5, 7, 6) and stamps it.
    bool GetNextRequest(PeltaRecSyncRequest& request);
    // Writes the record's status to its row: 0 and 1 with the journal columns
    // (emptied for 0), 4 with commit_time, the overlay state XICOSync and, for
    // uploads and folder adds, the record's version in the item's row (only
    // a non-empty one); 5 to 8 alone; anything else writes nothing. Always
    // true; a failed statement is reported by the store.
    bool SaveRequestStatus(PeltaRecSyncRequest& request);
    // err_count + 1 in memory and in the row; the row waits before it is
    // taken again.
    bool IncRequestErrCount(PeltaRecSyncRequest& request);
    // Status 12 for the row (the record keeps its status); an upload row's
    // snapshot goes with it, and so does what a download row fetched, unless
    // another open download row of the path is left to resume it.
    bool CancelRequest(PeltaRecSyncRequest& request);
    // Status 12 for every open upload row of the path, their snapshots
    // with them: the file went away from the path with what they had to
    // send.
    void EndUploadsOfPath(const QString& path);
    // Rewrites err_count, opt, action and status of the row from the record.
    bool ResetRequest(PeltaRecSyncRequest& request);
    // Back to registration under a fresh journal key: status 1, the journal
    // columns emptied, the snapshot and its sending note removed.
    bool RegisterAgain(PeltaRecSyncRequest& request);
    // Turns an error message of the service into an action on the row. True
    // when the failure counts (the callers raise err_count where they do
    // so); false when nothing more is to be done about it or the row is to be
    // registered again. effect, when given, says which.
    bool HandleJournalError(PeltaRecSyncRequest& request, const QString& message,
                            JournalErrorEffect* effect = nullptr);
    // A commit that the service answered "sync_journal is expired or
    // commited or fail": true when the service already holds what the row
    // asked for (for an upload: the size and modification time that were
    // sent), in which case its version is stored and the row is committed;
    // false leaves the row to be registered again.
    bool SettleFromService(PeltaRecSyncRequest& request);
    // The full path of the row's upload snapshot.
    QString SnapshotOf(const PeltaRecSyncRequest& request) const;
    // A fresh snapshot of the row's local file; copy takes its size and
    // modification time. False (logged) when the file cannot be copied.
    bool TakeUploadSnapshot(const PeltaRecSyncRequest& request, PeltaRecVfsSyncFile& copy);
    // The row's snapshot and its note are removed, and the copy of the file
    // in use when no other upload row is left to take it.
    void RemoveUploadSnapshot(const PeltaRecSyncRequest& request);
    // PeltaDb::RequestPending; a failure of the store reads as "open".
    bool RequestOpen(const QString& path, int action, int excludeRowid);
    // True when an upload (add or modification) row of the path is open,
    // whatever its status; excludeRowid does not count.
    bool UploadRowOpen(const QString& path, int excludeRowid = 0);
    static QString UploadRowOpenSql(const QString& path);
    // Counts the open add rows of the path alone.
    static QString AddRowOpenSql(const QString& path);
    // Whether the row is still open in the store (a failure reads as open).
    bool RowOpen(const PeltaRecSyncRequest& request);
    // What the checks of an upload's registration ask of the store, read in
    // one statement (ReadUploadChecks): the file's record at the row's path,
    // a folder's record there, and the open rows that make the upload wait.
    // RowAdmission decides on it instead of asking the store check by check.
    struct UploadChecks {
        PeltaRecVfsSyncFile file;           // found when recorded
        bool folderRecord = false;
        bool folderMoveOnto = false;        // any folder's move open onto its names
        bool folderMoveOntoBefore = false;  // one onto its path, queued before it
        bool folderLeavesName = false;      // a folder's move or deletion away from its names, queued before it
        bool fileMoveOntoBefore = false;    // a file's move onto its path, queued before it
        bool fileMoveAwayAfter = false;     // a file's move away from its path, queued after it
        bool downloadOpen = false;          // a download row of its path open
        bool folderAddLanded = false;       // a folder's add: an add of the folder queued before it landed
    };
    // Nothing for a row that is no upload or folder add, or when the store
    // failed. A folder's add uses its folders' moves alone.
    std::optional<UploadChecks> ReadUploadChecks(const PeltaRecSyncRequest& request);
    // What the registration's write of the transfer status read of the
    // file's record, for the upload that follows at once.
    struct RegisteredNow {
        bool recorded = false;
        QString key;
        QString version;
    };
    // The registration's answer taken in one statement: the journal key and
    // the transfer status written with the row's options, action and count,
    // only while the row is still open; the record at the row's path read
    // along (now). False when another thread ended the row meanwhile
    // (nothing written then); a failure of the store reads as open, and
    // leaves now empty.
    bool StoreJournalForTransfer(PeltaRecSyncRequest& request, std::optional<RegisteredNow>& now);
    // True when the local file of the path holds content still to reach
    // the service under that path: an upload row of the path, or a local
    // move onto it, is open. A failure of the store reads as "open".
    bool LocalContentOpen(const QString& path);
    static QString LocalContentOpenSql(const QString& path);
    // The same count for the path an outer query's column holds (pathSql,
    // a qualified column such as "f.path").
    static QString LocalContentOpenSqlAt(const QString& pathSql);
    // LocalContentOpen of each path, in one statement: those open. A
    // failure of the store reads as all open.
    QStringList LocalContentOpenOf(const QStringList& paths);
    // The count of the folder moves made here onto path, or onto a folder
    // above it, that have not reached the service yet: what lies there now
    // came with such a move.
    static QString FolderMovedHereOpenSql(const QString& path);
    // The count of the file moves here away from path, not done on the
    // service yet, queued knowing the service's file there in version: that
    // version is the file moved, under its new name here.
    static QString MovedAwayInVersionSql(const QString& path, const QString& version);
    // How often an upload row waits for the service's file of its name
    // (RowAdmission::AddOver) before it goes on: a wait for a file on its way
    // here ends after this many waits of that kind.
    static constexpr int ServiceFileWaitLimit = 12;
    // The upload row's waits for the service's file of its name: whether
    // it waited ServiceFileWaitLimit times, one more, and the count ended
    // (nothing of the service's in the way any more). Rounds in which the
    // row waited for something else (its file in use here, say) are not
    // counted.
    bool ServiceFileWaitedEnough(int rowid) const;
    // Whether the upload row waited once already for the report of a move
    // of its gone file (RowAdmission::GoneUnreported), and that wait noted.
    bool GoneWaited(int rowid) const { return goneWaits_.count(rowid) > 0; }
    void CountGoneWait(int rowid) { goneWaits_.insert(rowid); }
    void CountServiceFileWait(int rowid);
    void EndServiceFileWaits(int rowid);
    // True when the row's item (or a move's source) moved away here, itself
    // or a folder above it, and the engine has not taken that move in yet:
    // the row waits (err_count raised) for the move, which carries the
    // records and open uploads to the new names and queues its own row. An
    // upload ended now would leave the change unsent; a row that puts the
    // service's file back here would record it under a name the move has
    // left.
    bool RowWaitsForMoveAway(PeltaRecSyncRequest& request);
    // True when a local file move onto the path (queued before the row
    // beforeRowid, when given) has not reached the service yet: until it
    // does, the file here under that name and its record are the moved
    // file's, not whatever the service holds there. A failure of the store
    // reads as "open".
    bool MoveOntoOpen(const QString& path, int beforeRowid = 0);
    static QString MoveOntoOpenSql(const QString& path);
    // The count of a path's open download rows (PeltaDb::RequestPending of
    // a download).
    static QString DownloadOpenSql(const QString& path);
    // The count of a path's download rows that DropWaitingDownload cancels
    // (open, whatever their status).
    static QString DownloadRowsSql(const QString& path);
    static QString DownloadRowsSqlAt(const QString& pathSql);
    // True when a folder's move recorded here that brings path (or a folder
    // above it) to its name is not done on the service yet: until it is,
    // the service holds the item under the old name. A failure of the store
    // reads as "open".
    bool FolderMoveOntoOpen(const QString& path);
    // The upload row of a file gone here was cancelled: with no other upload
    // row of it open, its record goes the way of a removal (its deletion
    // queued, checked against the service's file first), since its removal
    // may never come (lost in a restart).
    // A file found here again after all is sent anew instead.
    void UploadOfGoneFileCancelled(const PeltaRecSyncRequest& request);
    // Whether folder, or a folder above it, moved away here and a journal
    // pull that began when movesFrom was the first row from which a folder's
    // move counts as not yet done on the service (the oldest move then open,
    // or the next row: UnsentFolderMoves::ReadAtPull) may not know
    // that move yet: the monitor saw it and the engine has not taken it in,
    // its row is still open, or it is done there since. Until then the
    // service's answer names the folder's content under the old name, where
    // nothing is here any more. A failure of the store reads as "moved
    // away".
    bool FolderMovedAwayHere(const QString& folder, int movesFrom);
    // The old names of the folder moves that FolderMovedAwayHere looks for,
    // in one read: a folder at or below none of them has no such move in
    // the store. Nothing when the store cannot be read.
    std::optional<QStringList> FoldersMovedAway(int movesFrom);
    // What the checks of a deletion's or a file move's registration ask of
    // the store, in one statement (ReadRemovalChecks): the file's record at
    // the row's path and the open rows that make the row wait. Their
    // admission is decided by RowAdmission (FileDeletion, FileMove,
    // FolderDeletion): a deletion waits while an add of its item queued
    // before it is still open, so that it reaches the service after the add
    // landed; a file that is here again as its record says (the service's
    // content put here after the deletion was queued) is not deleted. A
    // file's deletion or move takes the service's file away only in the
    // version this side knew when the row was queued (its "version"): when
    // the service holds another one, that file is kept and fetched here
    // again (KeepServiceFile) and the row is cancelled.
    struct RemovalChecks {
        PeltaRecVfsSyncFile file;       // found when recorded
        bool addOpenBefore = false;     // a deletion's: an add of its item queued before it
        bool folderMoveOnto = false;    // a folder's move onto its names, queued before it
        bool folderLeavesName = false;  // a folder's move or deletion away from its names, queued before it
        bool moveOntoBefore = false;    // a file's deletion's: a file's move onto its path, queued before it
        bool uploadOpen = false;        // a file's deletion's: an upload row of its path open
        bool moveOntoOldName = false;   // a file move's: a file's move onto its old name, queued before it
        bool ended = false;             // a queued deletion's: its row no longer open (cancelled since it was taken)
    };
    std::optional<RemovalChecks> ReadRemovalChecks(const PeltaRecSyncRequest& request);
    // What a folder's deletion asks of the store once the journal is
    // replayed past it (JournalReplayedPast), in one statement.
    struct FolderDeletionChecks {
        bool downloadInto = false;      // a download row below the folder open
        bool addOpen = false;           // another add row of the folder open
        bool holdsServiceFiles = false; // files below it recorded with a version of the service's
        bool renamed = false;           // the row open under another name (a folder's move took it along)
    };
    std::optional<FolderDeletionChecks> ReadFolderDeletionChecks(const PeltaRecSyncRequest& request);
    // Whether the journal has been replayed past the row: a pull begun now
    // answered (JournalBarrier). A folder's deletion waits for it (another
    // computer may have put a file into the folder that this side has not
    // heard of yet), and so does a folder's add that may have landed
    // already (RowAdmission::FolderAdd). False when no pull answered in time;
    // true at once for a row not in the store.
    bool JournalReplayedPast(const PeltaRecSyncRequest& request);
    // Whether the open row names other items than the request taken from it
    // (a folder's move took it along meanwhile). A failure of the store
    // reads as "not renamed".
    bool RowRenamed(const PeltaRecSyncRequest& request);
    // The service's version a deletion or move row kept ("version"); none
    // for a row that never kept one.
    static std::optional<QString> KeptVersion(const PeltaRecSyncRequest& request);
    // The service's time of that version, where the row kept it (a file's
    // deletion: when no upload of the file failed to land).
    static std::optional<std::int64_t> KeptTime(const PeltaRecSyncRequest& request);
    // The service's file at servicePath (remote describes it when listed).
    RowAdmission::There LookUpServiceFile(const QString& servicePath, PeltaRecVfsSyncFile& remote);
    // The service's file (remote) that a row would take away or replace
    // comes here: fetched, recorded with the service's facts where the store
    // has no record of it. A deletion or move found another version there and
    // was cancelled, and the file moved here goes up under its new name as a
    // new file; an add waits until the service's file is here.
    void KeepServiceFile(const PeltaRecSyncRequest& request, PeltaRecVfsSyncFile& remote);
    // A folder whose deletion was cancelled, here again: stored as the
    // service has it, and what else the service holds in it comes here.
    void KeepFolderHereAgain(const QString& path);
    // A folder's deletion cancelled for files the service holds below it
    // that this side never saw: each file known (in the version known) is
    // deleted on its own, and every other one is kept and fetched.
    void KeepUnknownFilesThere(const PeltaRecSyncRequest& request, const ServiceSubtree& service,
                               const std::map<QString, QString>& known);
    // Whether the note of a folder's deletion knows the file in version.
    static bool IsKnownFile(const std::map<QString, QString>& known, const QString& path, const QString& version);
    // A file move takes whatever the service holds under the old name when it
    // is carried out: another computer's change that lands there after the
    // move was checked (seen: the service's file then, in the version moved
    // here) goes along to the new name. Asked once the move is committed:
    // true when the new name holds another file than the one seen, or when
    // that cannot be told; there then describes the service's file, if listed.
    bool MoveTookOtherFile(const PeltaRecSyncRequest& move, const PeltaRecVfsSyncFile& seen,
                           PeltaRecVfsSyncFile& there);
    // The service's file that a move took along to its new name comes here,
    // unless content of this side's is still to go up under that name: based
    // on the version moved, the service keeps it beside that file. A copy of
    // it that came here under the old name meanwhile goes from there.
    void FetchTakenAlong(const PeltaRecSyncRequest& move, PeltaRecVfsSyncFile& there);
    // True when a regular file is at path and still is what its record says
    // the service has (SafeReplace::Matches).
    bool FileHereAsRecorded(const QString& path);
    // The same, with an open upload of the path counted as given.
    bool FileHereAsRecorded(const QString& path, bool uploadOpen);
    // The same, with the record (found or not) read already.
    bool FileHereAsRecorded(const QString& path, const PeltaRecVfsSyncFile& stored, bool uploadOpen);
    // True when the service's file of the path is on its way here: a fetch
    // under way or an open download row. The record of such a path may
    // describe the service's file, not one that was ever here. A failure of
    // the store reads as "on its way".
    bool DownloadIncoming(const QString& path);
    // DownloadIncoming, and whether an upload row of the path has not
    // landed (open, or ended without its commit), in one read of the store;
    // a failure reads as both.
    struct PathTransfers {
        bool incoming = true;
        bool uploadUnlanded = true;
    };
    PathTransfers TransfersOf(const QString& path);
    // An upload of the row's path landed with version: the file's deletions
    // queued after that upload refer to that version, of the time it sent.
    void PassVersionToDeletions(const PeltaRecSyncRequest& upload, const QString& version);
    // The time an upload row sends (its local_mtime); empty when unset.
    static QString SentTime(const PeltaRecSyncRequest& upload);
    // The condition of the open rows that take the version an upload landed.
    static QString LaterRowsOfVersion(const PeltaRecSyncRequest& upload);
    bool StoreVersionCountingLater(const PeltaRecSyncRequest& upload);
    // A folder's move landed on the service: moves and deletions queued
    // before it, still to be registered, name what lies below the folder by
    // its new name.
    void RowsFollowFolderMove(const PeltaRecSyncRequest& folderMove);
    // A folder's move from oldFolder to newFolder is done on the service:
    // moves and deletions still to be registered, queued before the row
    // beforeRowid, name what lies below the folder by its new name.
    void RowsFollowFolder(const QString& oldFolder, const QString& newFolder, int beforeRowid);
    // Another computer moved oldFolder to newFolder, and so did the replay
    // here: open adds of the folder and of folders below it (an add whose
    // commit's answer was lost, say) name them by their new names; under the
    // old ones the service would make the moved folder anew.
    void FolderAddsFollowFolder(const QString& oldFolder, const QString& newFolder);
    // The same for the downloads below the folder that have not fetched
    // anything yet (a change the service made before the move, whose fetch
    // found the old name gone there): under the old names they would find
    // nothing, and a move of the file that follows would take it for the
    // service's latest.
    void DownloadsFollowFolder(const QString& oldFolder, const QString& newFolder);
    // RowsFollowFolder (of every row), FolderAddsFollowFolder and
    // DownloadsFollowFolder, the rows read in one statement.
    void AllRowsFollowFolder(const QString& oldFolder, const QString& newFolder);
    // What a folder's move waits for, queued before it and still open: a
    // deletion or a move of an item below its old name (path2), and another
    // folder's move onto its old name or onto the folder of its new name
    // (path); nothing when the store did not answer.
    struct FolderMoveChecks {
        bool changeBelowBefore = false;
        bool folderMoveOnto = false;
    };
    std::optional<FolderMoveChecks> ReadFolderMoveChecks(const PeltaRecSyncRequest& folderMove);
    // Where the service's item at path will be after the folders' moves
    // queued between the rows afterRowid and beforeRowid.
    QString NameAfterFolderMoves(const QString& path, int afterRowid, int beforeRowid);
    // The deletion of a refused move's old name, just queued, names it where
    // the folders' moves queued before the deletion take it.
    void DeletionFollowsLaterFolderMoves(const PeltaRecSyncRequest& move, const QString& oldPath);

    // ---- Transfers -----------------------------------------------------------
    // Uploads the row's snapshot by its uploadMethod (0 putFile, 1
    // postFile, 2 postFile2). True when the service holds the whole file;
    // the record is then at status 3 in memory and the item's row holds the
    // snapshot's size and modification time.
    // now: what the registration just wrote and read in this same pass (the
    // status stands, the record's version is known), when it did.
    bool PostFile(PeltaRecSyncRequest& request, const RegisteredNow* now = nullptr);
    // Downloads the file of an XSYNCFileGet row through the cache folder and
    // puts it into place. True only when the download is finished in this
    // call (status 8). mayWrite: the record has a row that may be written.
    bool GetFileCheck(PeltaRecSyncRequest& request, bool mayWrite);
    // Puts the finished download of the row into place (SafeReplace) and
    // stores the service's metadata (size, local_mtime, version) in the
    // item's record. True when the service's content is in place (or kept as
    // a conflict copy beside a changed local file).
    bool FinishGetFile(PeltaRecSyncRequest& request, bool mayWrite, const XMap& metadata,
                       PeltaRecVfsSyncFile& record);
    // The service's folder of the record's path, recorded and created
    // locally. True when the folder was created.
    // unread: set when the service could not be asked.
    bool CheckRemoteObject(PeltaRecVfsSyncFile& record, bool* unread = nullptr);
    // A file that the service has (record as a walk or the journal gives
    // it): true when the local file is current or was fetched and put into
    // place now; false when it was queued as a download row or its fetch
    // failed. queueOnly queues without fetching.
    // written: the record as the caller has just written it, taken instead
    // of reading its row again (the placing reads it under the lock).
    bool GetFileDirect(PeltaRecVfsSyncFile& record, bool queueOnly, const PeltaRecVfsSyncFile* written = nullptr);
    // The one safe replace of every download: puts incoming (a file in the
    // cache folder) at the relative path when the local file still matches
    // stored (the record as the store had it before the download) and no
    // upload of the path is open; otherwise keeps the local file, puts
    // incoming beside it as a conflict copy (whose relative path goes to
    // conflictPath) and queues the local content for upload on the service's
    // serviceVersion. Self-change marks cover the writes; when Replaced, the
    // path's mark stays at SelfChangeMark and the caller lowers it to the
    // settle mark (FileMon(path, 1, true)) once the file's record is written.
    // fetchedRow: a download row whose fetched state (status 7, its options)
    // is still to be written; written in the statement that reads the
    // record and the open rows, under the same lock.
    // fetchBegan: where the moves taken in stood before the fetch read the
    // record of its name; a move onto the name (or a folder above it) taken
    // in since leaves the file there alone.
    SafeReplace::Outcome PlaceDownload(const QString& incoming, const QString& path, const PeltaRecVfsSyncFile& stored,
                                       const QString& serviceVersion, QString* conflictPath = nullptr,
                                       int* error = nullptr, LocalFacts* placed = nullptr,
                                       PeltaRecSyncRequest* fetchedRow = nullptr,
                                       std::optional<PendingLocalMoves::Mark> fetchBegan = std::nullopt);
    // The change time and inode that the record of a file the engine just
    // put in place takes (placed: its facts right after the move), added to
    // fields: those of placed while the file still has the size and time
    // recorded with it, else 0 (not known, compared by size and time).
    static void AddPlacedStamp(XMap& fields, const LocalFacts& placed, std::int64_t size, std::int64_t mtime);
    // The change time and inode that the record of an uploaded file takes
    // (sent: the snapshot's facts), added to fields.
    void AddSentStamp(XMap& fields, const QString& path, const LocalFacts& sent);
    // The engine renamed a file to path itself, which moves the file's change
    // time: when the file was as recorded before (before: its facts then)
    // and still is that file, its record, now at path, takes the change time
    // the rename left. Otherwise the record keeps the old one and the file
    // reads as changed. Throws like the store.
    void RestampOwnMove(const QString& path, const PeltaRecVfsSyncFile& recorded, const LocalFacts& before);
    // The file the engine renamed from oldPath to newPath itself: its record
    // (recorded, read before the rename) goes to the new name in one update
    // that also takes the change time the rename left (as RestampOwnMove)
    // and the fields given (a parent key given there is taken as read under
    // the local change lock). False when nothing was moved.
    bool MoveOwnRenamedFile(const QString& oldPath, const QString& newPath, const PeltaRecVfsSyncFile& recorded,
                            const LocalFacts& before, XMap fields);
    bool RenamedOntoItsRecord(const PeltaRecVfsSyncFile& moved);
    // A recorded change time that no file has: the file changed after its
    // snapshot was taken.
    static constexpr std::int64_t ChangedSinceSent = -1;
    // A committed upload that the service kept under another name because
    // the file changed there meanwhile (conflictWire: its Base64url path).
    // The uploaded snapshot becomes the local conflict copy at that name with
    // the service's version; the item keeps its record (which describes what
    // was sent) and its older version, and the service's current file is
    // fetched over it through the safe replace. The row is committed.
    void PlaceCommitConflict(PeltaRecSyncRequest& request, const QString& conflictWire, const QString& version);
    void TakeAsKeptCopy(const QString& path, const QString& copyVersion);
    // What the journal tells of one of this side's own uploads: sent for
    // sentPath with that size and modification time, stored by the service
    // at landedPath (sentPath itself, or the copy it kept beside its file)
    // with version.
    struct OwnLanding {
        QString sentPath;
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        QString landedPath;
        QString version;
    };
    // The journal's replay met these landings before applying anything of
    // its batch: an upload row still open for one of them - its commit's
    // answer never came - is settled where it landed, as the answer would
    // have settled it, instead of being registered again and landing once
    // more (as one more copy). Rows read in one statement.
    void SettleOwnLandings(const std::vector<OwnLanding>& landings);
    // A download of the path that waited for the local file is no longer
    // wanted: its rows are cancelled and its file in the cache folder goes.
    // rowsOpen false: a read under the caller's hold of the local change
    // lock found no such row, and the rows are not asked again.
    void DropWaitingDownload(const QString& path, const QString& key, bool rowsOpen = true);
    // DropWaitingDownload of each path (under its record key), the rows of
    // those in rowsOpen (found open by a read under the caller's hold of the
    // local change lock) in one statement.
    void DropWaitingDownloads(const QStringList& paths, const QStringList& rowsOpen);
    // Creates or deletes the stop marker in the cache folder, which wakes
    // the directory monitor.
    void ToggleStopMarker();
    void NotifySyncResult(const ActionCounts& counts, const QString& lastPath);
    // quotaError: true for "Quota Error", false for a full quota.
    void NotifyQuotaFull(bool quotaError);

    // ---- The service's view of single items ------------------------------------
    // The service's metadata of the record's path and kind (1 folder, 2
    // file) into the record; true when the service lists it.
    bool GetRemoteObject(PeltaRecVfsSyncFile& record);
    // Registers and commits a stored folder's add (XSYNCFolderAdd) or
    // removal (XSYNCFolderDel) at once, without a row. True when done or when
    // the service needs nothing more.
    bool SyncObjectNow(const QString& path, int action);
    // The journal key, checksum and expiry of a setSyncJournal reply into
    // the request; false when a field is missing or of the wrong kind.
    static bool ReadJournalReply(const QString& reply, PeltaRecSyncRequest& request);
    // The remote walk (RemoteWalk) of a folder, with every folder below it
    // when recursive, or of one object (depth 0, or not recursive). True only
    // when the whole walk was complete: every listing read and usable, no
    // entry skipped, nothing left undone for a failed read, the engine not
    // stopped. timestamp, when it is empty, takes the first listing's time
    // stamp, but only a walk that returns true hands it back: after false it
    // holds what the caller passed in. A partial walk is no journal position,
    // and callers store the timestamp only after true.
    bool ResyncRemote(const QString& path, bool recursive, bool deleteMissing, bool logExchange, QString& timestamp,
                      int depth);
    // Removes locally an item (kind 1 folder, 2 file) that the service no
    // longer has (RemoteDelete): only content known to be the service's
    // former content goes; changed and unsent files stay and are sent again,
    // items with open work (HasOpenWork) are left alone. False for "" and
    // "\", and when nothing could be decided (not mounted, unreadable).
    bool ResyncRemoteDelete(const QString& path, int kind);
    // The deletion guard (OpenWork): a request row still has work to do for
    // path - any action, statuses 1, 3, 5, 6 and 7, the source of a move
    // included. No remote change removes an item while this holds. A store
    // that cannot be read counts as work to do.
    bool HasOpenWork(const QString& path);
    // The journal since position: mode 1 replays it, mode 2 only counts it
    // (JournalReplay). flag is not used.
    int ResyncJournal(const QString& position, int mode, bool flag);
    // Results of ResyncJournal. Count mode: JournalLong when the service
    // holds JournalLongCount or more entries after the position, else
    // JournalNothingNew. Replay mode: JournalReplayed when the entries were
    // replayed and the position stored (as far as it may move),
    // JournalNothingNew when nothing follows the position. Both modes:
    // JournalStopped when the engine is not running or stops meanwhile (and,
    // replaying, when the sync folder is not mounted); JournalExchangeFailed
    // when the service could not be asked or its reply cannot be used. A
    // negative result changed no position; the callers keep their notice
    // and ask again later.
    static constexpr int JournalExchangeFailed = -2;
    static constexpr int JournalStopped = -1;
    static constexpr int JournalNothingNew = 0;
    static constexpr int JournalReplayed = 1;
    static constexpr int JournalLong = 1;
    static constexpr int JournalLongCount = 50;

private:
    friend class RemoteWalk;
    friend class RemoteDelete;
    friend class ReplayEntry;

    struct StoredRow {
        QString key;
        QString path;
    };

    std::shared_ptr<const SyncFolders> Folders() const;
    // The relative form of a path (full or relative) under the given
    // folders; "" when refused. where names the caller in the log line.
    static QString Relative(const SyncFolders& folders, const QString& path, const QString& where);
    static QString Full(const SyncFolders& folders, const QString& relative);

    // ---- Local items ----
    int ReadFileInfo(const SyncFolders& folders, const QString& full, PeltaRecVfsSyncFile& record);
    int ReadFolderInfo(const SyncFolders& folders, const QString& full, PeltaRecVfsSyncFile& record);
    // Removes the upload snapshots of the key that no open row owns, and the
    // core's copy of the key.
    void RemoveStaleSnapshots(const SyncFolders& folders, const QString& key);

    // ---- Local changes ----
    // FileAdd; true when the item's row is in the store afterwards.
    bool AddItem(const QString& path, int level, bool lowPriority, bool force);
    bool AddReadItem(PeltaRecVfsSyncFile& local, int level, bool lowPriority, bool force, bool parentRead);
    bool ParentKeyRead(PeltaRecVfsSyncFile& record);
    bool AddFileBatch(const QStringList& paths, int level);
    // The files of one folder, read from the disk; those that the batch
    // leaves to FileAdd go to alone.
    bool AddReadFiles(const QString& folder, std::vector<PeltaRecVfsSyncFile>& files, QStringList& alone);
    bool WriteTogether(const std::vector<std::pair<PeltaRecVfsSyncFile, int>>& requests, RecordBatch& records);
    void ModifyItem(const QString& path);
    bool RenameItem(const QString& oldPath, const QString& newPath);
    // A rename here: its facts read (ReadRenameFacts), classified
    // (RenameClassification), and the outcome's action taken.
    struct RenameRead;
    void ReadRenameFacts(RenameRead& read);
    bool ActOnRename(RenameRead& read, RenameClassification::Outcome outcome);
    bool RenameRemoveOldName(const RenameRead& read);
    bool RenameReplaceUnmatched(const RenameRead& read);
    bool RenameAsNewItem(const RenameRead& read, const QString& why);
    bool RenameNeverSent(const RenameRead& read);
    bool RenameMoveRecord(RenameRead& read);
    bool RenameStored(PeltaRecVfsSyncFile& newRecord, const PeltaRecVfsSyncFile& oldRecord, bool parentRead,
                      bool unsent);
    struct OpenRowsAt {
        bool upload = false;
        bool download = false;
    };
    OpenRowsAt OpenRowsOf(const QString& path);
    void AddMovedInFolder(const QString& path);
    QStringList OpenRowsBelow(const QString& folder, const QString& condition);
    void CarryDownloads(const QString& oldFolder, const QString& newFolder);
    void CarryUploads(const QString& oldFolder, const QString& newFolder);
    // The stored record of path, looked up first with the kind given, then
    // with the other kind; found set when either has a row.
    void FindStored(const QString& path, int firstKind, PeltaRecVfsSyncFile& stored);
    // Moves the rows below the folder whose row has oldKey and whose stored
    // path is folderPath (oldPath or below it); below the top, the folder's
    // own row too. written turns false when a write of the store failed.
    // Whether the keys are keys and the paths item paths (logged if not).
    static bool MovableRows(const QString& oldKey, const QString& newKey, const QString& oldPath,
                            const QString& newPath);
    bool MoveSubtree(const QString& oldKey, const QString& folderPath, const QString& oldPath,
                     const QString& newPath, int& folders, int& files, int depth, bool& written);
    bool MoveStoredFile(const QString& oldKey, const QString& newKey, const QString& newPath, XMap fields = {});
    // The change time and inode RestampOwnMove writes, added to fields (none
    // when the file is not the one recorded, moved). Reads no store.
    void AddOwnMoveStamp(XMap& fields, const QString& path, const PeltaRecVfsSyncFile& recorded,
                         const LocalFacts& before);
    bool RemoveItem(const QString& path);
    void SendCancelledUploadAgain(const QString& path);
    bool DeleteStored(const PeltaRecVfsSyncFile& stored, int depth);
    bool DeleteFilesOf(const PeltaRecVfsSyncFile& folder);
    void CheckParentOf(PeltaRecVfsSyncFile& record, bool queueFolderAdd, bool createMissing);
    bool RecordServiceFolderOf(const QString& path);
    // Reads every row of sql, keeping the key and path columns asked for.
    // Rows whose key is not a record key, or whose path is not a relative
    // path below one of under, are skipped with a log line.
    bool CollectRows(const QString& sql, bool withKey, const QStringList& under, std::vector<StoredRow>& rows);
    // Runs work; a failure of the store becomes a log line and false.
    static bool Guarded(const char* where, const std::function<void()>& work);

    // ---- Request rows ----
    // A message for every action; false when it is none of them.
    bool HandleCommonError(PeltaRecSyncRequest& request, const QString& message, bool& result,
                           JournalErrorEffect& effect);
    JournalErrorEffect HandleActionError(PeltaRecSyncRequest& request, const QString& message, bool& result);
    JournalErrorEffect MoveSourceGone(PeltaRecSyncRequest& request, bool folder);
    JournalErrorEffect FolderMoveParentMissing(PeltaRecSyncRequest& request);
    JournalErrorEffect FileMoveRefused(PeltaRecSyncRequest& request);
    QString ReadRefusedMoveFacts(const PeltaRecSyncRequest& request, RefusedFileMove::Facts& facts,
                                 QString& recordVersion);
    JournalErrorEffect ActOnRefusedMove(PeltaRecSyncRequest& request, const QString& here,
                                        const RefusedFileMove::Facts& facts, RefusedFileMove::Outcome outcome,
                                        const QString& recordVersion);
    void DeleteRefusedOldName(const PeltaRecSyncRequest& request, const QString& recordVersion);
    void AddAnew(const QString& path, bool folder);
    JournalErrorEffect FolderMoveRefused(PeltaRecSyncRequest& request);
    std::optional<PeltaRecVfsSyncFile> OldNameToDelete(const QString& oldPath, int kind, const QString& sn);
    void DeleteOldFolderName(const PeltaRecSyncRequest& move);
    void TakeInUserChange(const SyncFolders& folders, const QString& path);
    void ForgetRecordsNotOf(const ServiceSubtree& service, const QString& folder);
    void ForgetVersionOfDeletions(const QString& path, int afterRowid);
    JournalErrorEffect FolderParentMissing(PeltaRecSyncRequest& request, bool& result);
    void ForgetFileGoneEverywhere(const QString& path);
    // Whether a file upload refused for its missing folder makes that
    // folder on the service now.
    bool ParentToMakeOnService(const QString& parent);
    bool ReplayCaughtUp(const PeltaRecSyncRequest& request);
    bool RowRenamedMeanwhile(const PeltaRecSyncRequest& request);
    void RebaseRows(const QString& condition, const QString& oldFolder, const QString& newFolder);
    // The conditions of RowsFollowFolder, FolderAddsFollowFolder and
    // DownloadsFollowFolder.
    static QString RowsBelowFolderSql(const QString& oldFolder, int beforeRowid);
    static QString FolderAddsBelowSql(const QString& oldFolder);
    static QString DownloadsBelowSql(const QString& oldFolder);
    bool SettleUpload(PeltaRecSyncRequest& request);
    bool SettledByReplay(PeltaRecSyncRequest& request);
    void SettleOwnLanding(PeltaRecSyncRequest& row, const OwnLanding& landing);
    bool LandingKnown(const OwnLanding& landing);
    // The open upload rows of the paths.
    std::vector<PeltaRecSyncRequest> OpenUploadRows(const QStringList& paths);
    // Closes the open row for the caller that settles it; false when another
    // thread closed it first (or it was ended). A row of its own (rowid 0)
    // is always the caller's.
    bool ClaimRow(const PeltaRecSyncRequest& request);
    // The upload's commit landed as copy (empty: a name not usable here).
    void PlaceKeptCopy(PeltaRecSyncRequest& request, const QString& copy, const QString& version);
    bool FetchKeptCopy(const QString& copy);
    bool SettleOther(PeltaRecSyncRequest& request);
    bool CommitSettled(PeltaRecSyncRequest& request, const QString& version);
    // Whether the service's file has the size and modification time the
    // upload registered.
    static bool HoldsSent(const PeltaRecSyncRequest& upload, const XMap& metadata);
    // Queues the deletion of what a cancelled upload with no record left at
    // its name sent, when its commit landed there after all.
    void DeleteUnansweredLanding(const PeltaRecSyncRequest& upload);
    static bool IsUploadAction(int action);

    // ---- Transfers ----
    enum class UploadStart { Send, Whole, FreshKey, Failed, Handled };
    UploadStart ResumePosition(PeltaRecSyncRequest& request, const QString& snapshot, std::int64_t size,
                               std::int64_t& position);
    // The bytes the service holds under the row's journal key; false with
    // the service's message, if it sent one.
    bool QuerySentLength(PeltaRecSyncRequest& request, std::int64_t& length, QString& message);
    // After a resumed transfer: true when the service holds exactly the
    // snapshot's size; otherwise the row waits or starts again under a new key.
    bool HoldsWholeSnapshot(PeltaRecSyncRequest& request, std::int64_t size);
    // After a conflict at the commit: a local file whose record a download
    // moved on meanwhile goes up as an edit of the service's version.
    void SendOverServiceVersion(const PeltaRecSyncRequest& request);
    // reached receives how far the transfer put parts on the wire.
    bool SendSnapshot(PeltaRecSyncRequest& request, const QString& snapshot, std::int64_t position, QString& reply,
                      std::int64_t& reached);
    // seenVersion: the version the record held before the transfer
    // (RebaseUpload), when it was read.
    bool UploadAccepted(PeltaRecSyncRequest& request, const QString& snapshot, const QString& reply,
                        const std::optional<QString>& seenVersion = std::nullopt);
    // Writes what was sent (fields) into the item's record only while the
    // record still holds version and, with rowOpen, the row is still open:
    // RebaseUpload's and EditBaseCurrent's answers and the write in one
    // statement. False when nothing was written (the checks are then asked
    // one by one).
    bool WriteSentIfCurrent(const PeltaRecSyncRequest& request, const XMap& fields, const QString& version,
                            bool rowOpen);
    bool UploadFailed(PeltaRecSyncRequest& request, const QString& reply);
    // True when the item's record has moved on from the version the row was
    // registered against; the row is then made an edit of the record's
    // version and registered again. seenVersion takes the version the
    // record holds when it was read.
    bool RebaseUpload(PeltaRecSyncRequest& request, std::optional<QString>* seenVersion = nullptr);
    // RebaseUpload on a record read already.
    bool RebaseOnto(PeltaRecSyncRequest& request, const PeltaRecVfsSyncFile& stored,
                    std::optional<QString>* seenVersion);
    // Whether an edit's commit asks for its row to be open still (and for
    // the journal's replay first).
    static bool EditAsksRow(const PeltaRecSyncRequest& request);
    // False when an edit's commit is not to go now: the journal is not
    // replayed past the transfer yet, or (askRow) the replay ended the row.
    bool EditBaseCurrent(PeltaRecSyncRequest& request, bool askRow = true);
    // Whether every entry the journal holds past the stored position is
    // one of this agent's own whose outcome is known here (its commit's
    // answer came in this run): a replay of them changes nothing, so an
    // edit's commit need not wait for a pull. Asked of the service at once,
    // without a statement; false when anything else is there or the answer
    // does not tell.
    bool JournalHoldsOnlyOwnLandings();
    // False (logged) when the replay ended the edit's row.
    bool EditRowOpen(const PeltaRecSyncRequest& request);

    // How putting a fetched file into place ended (a wait of the row's is
    // Failed: its admission counted it).
    enum class Placed { Done, Missing, WrongSize, Failed };
    Placed PlaceFetched(PeltaRecSyncRequest& request, bool mayWrite, const XMap& metadata,
                        PeltaRecVfsSyncFile& stored, const QString& target, bool writeFetched = false);
    // The safe replace found no folder for the file: the row's admission
    // decides on the folder (RowAdmission::Placing), and the missing folders
    // are made when it lets them.
    Placed ParentMissing(PeltaRecSyncRequest& request, bool mayWrite, RowAdmission::PlacingFacts facts);
    // A download row waits for the report of a folder the store records,
    // gone here, up to RemovedFolderWaitLimit attempts; then the folder is
    // made again.
    static constexpr int RemovedFolderWaitLimit = 3;
    // Whether the store records a folder at path (a failed read: no).
    bool FolderRecorded(const QString& path);
    // Makes the missing folders, the outermost first: one the store records
    // (recorded: as read for the decision, up to the first it records) from
    // its record, another as the service has it; stops at one not made.
    // False when the service could not be asked for one.
    bool MakeMissingFolders(const QStringList& folders, const std::vector<bool>& recorded);
    // The one place a download row's admission (RowAdmission::Download,
    // RowAdmission::Placing) acts on the row and logs its reason; detail
    // follows the reason's text, record is the one kept for a file in use.
    // True when the row goes on.
    bool AdmitDownload(PeltaRecSyncRequest& request, bool mayWrite, const RowAdmission::Decision& decision,
                       const QString& detail = QString(), const PeltaRecVfsSyncFile* record = nullptr);
    bool FetchQueued(PeltaRecSyncRequest& request, bool mayWrite, PeltaRecVfsSyncFile& stored,
                     RowAdmission::DownloadFacts facts);
    std::optional<bool> FetchedVersionCurrent(PeltaRecSyncRequest& request, bool mayWrite, const XMap& fetched,
                                              RowAdmission::DownloadFacts facts);
    // Asks getFileCheck for the row's path. Ok: the address and the
    // metadata (size, local_mtime, version, each checked). Refused: the
    // service's failure went to HandleJournalError, whose result is in
    // counted. NoAnswer and Malformed are logged.
    enum class CheckAnswer { Ok, NoAnswer, Refused, Malformed };
    CheckAnswer AskFileCheck(PeltaRecSyncRequest& request, const char* where, QString& url, XMap& metadata,
                             bool& counted);
    static RowAdmission::Check CheckOf(CheckAnswer answer, bool counted);
    // The service's file at the upload's name, asked without touching a row.
    CheckAnswer AskServiceFile(const PeltaRecSyncRequest& upload, const char* where, XMap& metadata);
    bool LeaveToDownloadRow(const PeltaRecVfsSyncFile& record);
    void QueueLocalOverService(const QString& path, const QString& serviceVersion);
    bool UploadCarries(const QString& path, std::int64_t size, std::int64_t mtime);
    // What the record holds now, for the settle mark's comparison; nothing
    // when no write went through.
    std::optional<SelfChange::Recorded> RecordPlaced(const PeltaRecVfsSyncFile& stored, std::int64_t mtime, std::int64_t size,
                                      const QString& version, const LocalFacts& placed);
    // The fetched row's state written (ResetRequest) and, in the same
    // statement, the record at path, whether local content is open there
    // and whether a folder move here onto it is still to reach the service.
    // False when the statement gave nothing back.
    bool WriteFetchedReadRecord(PeltaRecSyncRequest& row, const QString& path, PeltaRecVfsSyncFile& current,
                                bool& contentOpen, bool& movedHere);
    QString DownloadTarget(const QString& key) const;
    void RemoveUnresumedDownload(const PeltaRecSyncRequest& request);

    // ---- The service's view ----
    enum class Remote { Listed, Absent, Failed };
    Remote LookUpRemote(PeltaRecVfsSyncFile& record);
    // The record of the service's item as a listing gives it, at relative.
    PeltaRecVfsSyncFile ServiceRecord(const RemoteEntry& entry, int kind, const QString& relative) const;
    bool StillOnService(PeltaRecSyncRequest& request, int kind);
    void FetchKeptFile(PeltaRecVfsSyncFile& remote, int rowid);
    void LeaveOldNameTakenAlong(const PeltaRecSyncRequest& move, const PeltaRecVfsSyncFile& there);
    // After a move refused at its new name, which the file left here again:
    // the service's file there is fetched.
    void FetchFileAtRefusedName(const PeltaRecSyncRequest& refused);
    // The name here of the item that the row (rowid) names: folders' moves
    // recorded here after the row and not yet done there took it along.
    QString NameHere(const QString& path, int rowid);
    void SendAsNewFile(const QString& path);
    bool NothingMoreNeeded(PeltaRecSyncRequest& request, const QString& message);

    std::unique_ptr<PeltaDb> db_;
    PeltaReg* const reg_;
    std::atomic<PeltaSyncAgentSetting*> settings_;
    InFlight& flight_;
    // Where the moves taken in stood when this engine object's download
    // began (GetFileCheck, GetFileDirect), for its placing.
    std::optional<PendingLocalMoves::Mark> fetchBegan_;
    PeltaRequestObject& status_;
    PeltaTrackConflict& conflicts_;
    const QString userSn_;
    const QString shellCacheDir_;
    const OverlayMarkers markers_;
    std::unique_ptr<PeltaAPI> api_;
    std::atomic<bool> abort_{false};
    // By rowid, how often an upload row waited for the service's file of
    // its name (CountServiceFileWait); only the request worker's engine asks.
    std::map<int, int> serviceFileWaits_;
    // The upload rows that waited once for the report of their gone file's
    // move (CountGoneWait).
    std::set<int> goneWaits_;

    mutable std::mutex foldersMutex_;
    std::shared_ptr<const SyncFolders> folders_;  // guarded by foldersMutex_
};
