#pragma once

// Whether a request row may be registered now (a download row: fetched, and
// its file placed): one decision per row, made from facts read beforehand
// (the registration's one read of the store, the disk's look at the file,
// what is in flight), by pure functions. The request worker reads the
// facts, asks here, and applies the decision in one place
// (RequestSteps::Admit; PeltaSync::AdmitDownload for a download row), which
// logs its reason.
//
// Each reason below encodes a mend. What the folders' moves and the moves
// onto a row's name protect against:
// - FolderMoveOnto: a deletion, a file's move, an add or an upload names an
//   item by where a folder's move queued before it, and not yet done, takes
//   it on the service. Sent first, a deletion or move would find nothing
//   there, and the folder's move would then bring the item there after all;
//   an add or upload would find no parent there and make the folder anew,
//   onto which the service then refuses the move, keeping the folder under
//   its old name. An add or upload waits for such a move queued after it as
//   well: nothing is moved onto a folder that holds items, so the row names
//   what the move brings (queued by a rescan that found the moved folder
//   under its new name before the move's event was taken in) or an empty
//   folder the move replaced.
// - FolderLeavesName: a folder's move or deletion queued before the row,
//   not yet done, takes the service's folder away from the name the row
//   gives: the row's item is a new one made under the old name
//   (PeltaSyncRequests' FolderLeavesNameSql says more).
// - MoveOnto: a local move onto the row's path (of the file, or of a folder
//   above it), queued before it, is still open: until that move lands the
//   service holds the moved item under its old name. An upload sent first
//   would make the new name there on its own; a deletion sent first would
//   find nothing there and end, and the move would then leave the file
//   there.
// - MovedMeanwhile: a folder's deletion waits for the journal's replay, and
//   the replay moves the folder (another computer moved a folder above it):
//   the row follows the move in the store, while the row taken names the old
//   name. Sent under it, the deletion finds nothing there and ends, and the
//   folder stays on the service under its new name. The row goes again
//   under the name it has then.
// - MovedAwayHere: PeltaSync::RowWaitsForMoveAway.
// - AddBefore, HereAsRecorded, OtherVersionThere: PeltaSync::RemovalChecks;
//   MoveOntoOldName: the file reaches its old name on the service only with
//   an earlier move still to go there (one that failed waits for its
//   retry): before it, the service holds another file under that name, or
//   none.
// Two have no check of their own any more:
// - LeftFile: an upload row whose path has no record belongs to a file that
//   left here (removed, or moved away with its record); a file now under the
//   name was made since. Sent by the row, it would land with no record to
//   take its version, and ahead of a deletion or move of the old file queued
//   after the row, which takes it away there. The row ends and the file is
//   added anew, its row queued after those.
// - MoveFrom: the row's file moved away here after the row was queued and
//   that move, taken in, has not reached the service yet. The content it was
//   queued for went with the move, and what the name holds now is another
//   file: sent first, its version would pass to the move, which would then
//   take it away from this name on the service while it stays here.
// A download row (action get) is admitted the same way, by PeltaSync
// (GetFileCheck, PlaceFetched), which applies the decision in one place
// (PeltaSync::AdmitDownload) with the lines a download has always logged
// ("PeltaSync:GetFileCheck:<path>:<DownloadText>"). Before the transfer
// (Download): the record read with the count of the folders' moves onto its
// name (FolderMoveOnto: carried here by a folder's move not on the service
// yet, the service's file under the new name is another one; NoRecord: a
// move taken in took the record along while the row waited), the disk
// (Outside, HereUnread, WasInUse), the service's check (FileCheck asked;
// UnchangedHere ends a row whose file here is the service's). Once the
// file came (Placing): MovedAwayHere (moved away here, not taken in, the
// name empty: the move carries the record), then a replace that failed
// (InUse, NotPlaced) or found no folder (FolderMovedAway, RowEnded,
// FolderGoneHere and FolderGoneLeft for a folder the user moved or removed,
// whose report may still come; MakeParent, then ParentMade or
// ParentUnmade, or ServiceUnread when the service could not be asked for a
// folder; Stopping: the engine stops meanwhile, the row stays). The
// safe replace's classification of the file here against the incoming one
// is not the row's admission: it stays SafeReplace's.
//
// A fact that costs a look of its own (a lock on the file, a store read
// wanted only under a conflict copy's name, the service's file, the
// journal's replay) is read after the decision on the others, and decided
// here as well: a decision that a look of the service's decides says Ask,
// and the worker asks and decides again on what it found.

#include <QString>

#include <cstdint>
#include <optional>

class RowAdmission {
public:
    enum class Verdict {
        Send,     // registered now
        Wait,     // left for a later attempt, its retry put off (err_count raised)
        End,      // cancelled
        Requeue,  // cancelled, and its file queued anew
        Ask,      // nothing read so far holds it: a look beyond the store decides (then decided again)
    };
    enum class Reason {
        None,
        IgnoredName,        // the path is one never synced
        StoreUnread,        // the store did not answer the checks: a failure reads as "waits"
        FolderMoveOnto,     // a folder's move brings the item to its name, not done yet
        FolderLeavesName,   // a folder's move or deletion takes the service's folder from its name
        MovedAwayHere,      // moved away here, the move not taken in yet
        GoneUnreported,     // its file is gone: waits once for the report of a move that took it (or its folder)
        FileGone,           // no file under the name any more
        LeftFile,           // no record: the file left, the one now under the name is new
        MoveOnto,           // a move onto its path, queued before it, still open
        MoveFrom,           // its file moved away here since, that move still open
        ConflictAddOpen,    // a conflict copy's name, with another add of it open
        ConflictCopyLocked, // a conflict copy's name, the file in use
        InUse,              // the file cannot be read, or is in use
        // Deletions and file moves.
        SyncFolderAway,     // a deletion's: the sync folder is not there as mounted (removed, or its disk gone)
        DeletionEnded,      // a deletion's row ended since it was taken (cancelled: the sync folder made again)
        AddBefore,          // a deletion's item has an add queued before it, open
        MoveOntoOldName,    // a file move's old name has a file's move onto it queued before it, open
        HereAsRecorded,     // a file's deletion whose file is here again as the service has it
        ServiceFile,        // Ask: the service's file under the name decides (the version the row kept)
        ServiceUnread,      // the service's file could not be looked up
        OtherVersionThere,  // the service holds another version than the one the row kept
        // A folder's deletion.
        FolderThere,        // Ask: the journal, the disk and the service's folder decide
        JournalUnreplayed,  // the journal not replayed past the deletion yet
        MovedMeanwhile,     // that replay moved the folder (a folder's move there took the row along)
        DownloadInto,       // a download into the folder is under way or open
        FolderHereAgain,    // the folder is here again, with content of the service's
        FolderFilesUnread,  // the service's folder could not be listed
        UnknownFilesThere,  // the service holds files below the folder never seen here
        // A folder's add that may have landed.
        MayHaveLanded,      // Ask: the journal's replay past it decides
        LandedUnreplayed,   // the journal not replayed past it yet
        RenamedMeanwhile,   // the replay gave the row other names: goes again under those
        // An upload that goes as an add, over a file of the service's.
        NothingInTheWay,    // no file of the service's under its name: a version known, none listed, or its own
        AddOverLook,        // Ask: the service's file under its name decides
        ServiceFileComing,  // the service's file of the name is on its way here
        ServiceFileLate,    // ... and has not come in ServiceFileWaitLimit waits: the add goes on
        AddOverUnasked,     // the service could not be asked for a file of the name
        ServiceFileHeld,    // the service holds another file of the name: fetched first
        OtherFile,          // the service holds the version kept, but of another file (another time)
        ChangeBelowBefore,  // a folder's move: a deletion or move below its old name, queued before it, open
        // A download row (also FolderMoveOnto, StoreUnread, ServiceUnread,
        // MovedAwayHere and InUse, said as a download says them).
        NoRecord,           // no file record at its path (any more), or none with a key
        Outside,            // its path fails the check of a path inside the sync folder
        HereUnread,         // a file under the name whose facts could not be read
        WasInUse,           // the file here was found in use before (a conflict copy tracked): one round waited
        FileCheck,          // Ask: the service's check of the file (getFileCheck) decides
        RefusalTaken,       // the service refused the check, and the refusal's handling took the row
        UnchangedHere,      // the file here is the service's version, unchanged: nothing to fetch
        NotPlaced,          // the fetched file could not be put in place (an error other than these)
        FolderMovedAway,    // its folder moved away here, the move not taken in yet
        RowEnded,           // the row ended while the file came (a move taken in took it along)
        FolderGoneLeft,     // a fetch without a row: its folder, recorded, is gone here; left to a download row
        FolderGoneHere,     // its folder, recorded, is gone here: waits for the report of the move or removal
        MakeParent,         // Ask: the missing folders above it are made (from the store, else the service)
        ParentMade,         // ... and its folder is here now: placed on the next attempt
        ParentUnmade,       // ... and it is not: the row ends
        Stopping,           // ... while the engine stops: goes again at the next start, uncounted
        // The look just before an add's or a file's deletion's commit.
        LandedBeforeCommit, // an add: another file of the name landed there since the look, not committed
        ChangedBeforeCommit, // a deletion: the service's file changed since the look, kept and fetched
        CommitLookFailed,   // the service could not be asked before the commit: not committed, waits
    };
    struct Decision {
        Verdict verdict = Verdict::Send;
        Reason reason = Reason::None;

        bool operator==(const Decision&) const = default;
    };

    // What a row's admission reads: for an upload all of it, before the
    // file is copied; for a folder's add its name and the folders' moves
    // around it; for a deletion or a file move what holds it here (the
    // service's file is looked at only once nothing here does).
    struct RowFacts {
        int rowid = 0;
        bool ignoredName = false;       // the row's path is ignored
        bool storeRead = true;          // the registration's read of the store answered
        bool folderMoveOnto = false;    // a folder's move onto its names, open (an add's: any; else queued before it)
        bool folderLeavesName = false;  // a folder's move or deletion away from its names, queued before it, open
        bool movedAwayHere = false;     // the monitor saw its path (or a move's source) moved away
        bool fileGone = false;          // nothing under the name, or no regular file
        bool goneWaited = false;        // ... and the row waited once already for a move of it to be reported
        bool ignoredFull = false;       // the full path is ignored
        bool noRecord = false;          // neither a file's nor a folder's record at its path
        bool moveOntoBefore = false;    // a folder's or a file's move onto its path, queued before it, open
        bool moveAwayAfter = false;     // UploadChecks::fileMoveAwayAfter
        bool addOpenBefore = false;     // a deletion's: an add of its item queued before it, open
        bool syncFolderAway = false;    // the sync folder is not there as mounted (MountedFolder)
        bool rowEnded = false;          // a queued deletion's row is no longer open in the store
        bool moveOntoOldName = false;   // a file move's: a file's move onto its old name queued before it, open
        bool hereAsRecorded = false;    // a file's deletion's: a file under the name as its record says
        bool versionKept = false;       // a deletion or move kept the service's version it knew ("version")
        bool versionKeptNone = false;   // ... and that version was none
        bool keyHeld = false;           // a folder's add holds the key of a registration whose commit went unanswered
        bool addLandedBefore = false;   // a folder's add: an add of the folder queued before it landed
    };
    static Decision Upload(const RowFacts& facts);
    // A folder's add: Ask when it may have landed already (its key held, or
    // an earlier add of the folder landed); the journal's replay then
    // decides (FolderAddReplayed).
    static Decision FolderAdd(const RowFacts& facts);
    // A folder's add that may have landed, after its wait for the journal.
    struct ReplayFacts {
        bool caughtUp = true;  // the journal replayed past the row
        bool renamed = false;  // the row names other items since (a folder's move took it along)
    };
    static Decision FolderAddReplayed(const ReplayFacts& facts);
    // A file's deletion, a file's move: Ask when the service's file under
    // the name (the move's old name) decides, with the version kept.
    static Decision FileDeletion(const RowFacts& facts);
    static Decision FileMove(const RowFacts& facts);
    // A folder's deletion: Ask when nothing queued around it holds it; the
    // journal, the disk and the service's folder then decide (FolderThere).
    static Decision FolderDeletion(const RowFacts& facts);

    // What the service holds under the name a deletion or move row takes
    // away, in the version the row kept.
    enum class There { Unread, Absent, Listed };
    struct ServiceFacts {
        There there = There::Unread;
        bool listedKept = false;       // the listed file is in the version kept, and that is one
        bool otherTime = false;        // ... but the row kept that version's time, and the listed file has another
    };
    static Decision ServiceFile(const ServiceFacts& facts);

    // What decides a folder's deletion once nothing queued holds it, read in
    // the order the decision needs them: the journal's replay past the
    // deletion first (a wait of its own), then the store and the disk, and
    // the service's folder only for a folder gone here whose row kept what
    // it knew.
    enum class Listing { Unasked, Unread, Read };
    struct FolderFacts {
        int rowid = 0;
        bool caughtUp = true;           // the journal replayed past the deletion
        bool renamed = false;           // ... and that replay gave the row another name (a folder's move there)
        bool storeRead = true;          // the read of the store after it answered
        bool downloadInto = false;      // a fetch under way or a download row below the folder, open
        bool folderHere = false;        // a folder under its name here
        bool addOpen = false;           // another add of the folder open
        bool holdsServiceFiles = false; // files below it recorded with a version of the service's
        bool knownFilesKept = false;    // the row kept the files it knew there (its note)
        Listing listing = Listing::Unasked;  // the service's folder's listing
        bool unknownFilesThere = false; // the listing holds files the note does not, or in other versions
    };
    static Decision FolderThere(const FolderFacts& facts);

    // Whether an upload that goes as an add (an add, or an edit with no
    // version known here) would reach a file of the service's under its
    // name: one on its way here (a fetch under way or a download row open),
    // or one the service lists that is not this side's (another size or
    // time), which is fetched first. The row waits: a service that
    // overwrites on add would replace that file with the add before its
    // content came here. Once it is here, the safe replace keeps it beside
    // the local file and the upload goes as an edit of its version
    // (RebaseUpload). A failure to ask the service waits as well (a failed
    // exchange, tried again as any). A wait for a file on its way ends after
    // PeltaSync::ServiceFileWaitLimit waits of that kind, logged, and the add
    // goes on; a file found there is always fetched first. Asked once the
    // row's own file is known readable: while it is in use, the service's
    // file cannot come here beside it either.
    struct AddOverFacts {
        bool versionKnown = false;  // the record holds a version of the service's: it goes as an edit of it
        bool incoming = false;      // the service's file of the name is on its way here
        bool waitedEnough = false;  // the row waited for it ServiceFileWaitLimit times already
        bool looked = false;        // the service was asked (there, sameAsHere)
        There there = There::Unread;
        bool sameAsHere = false;    // the listed file has the size and time of the file here: its own add
    };
    static Decision AddOver(const AddOverFacts& facts);

    // Whether a registered add or file's deletion is committed now. The
    // admission's look at the service's file under the name (AddOver,
    // ServiceFile) is older than the commit by the copy, the registration and
    // the transfer - or by a restart, for an add resumed at its transfer - and
    // a file another computer put there meanwhile would be replaced by the
    // add (a service that overwrites on add) or recycled by the deletion (it
    // carries no version the service checks). So the same look is taken again
    // just before the commit, with nothing of the store's between the two,
    // and decides here; what still lands between that look and the commit is
    // not told. An add commits over nothing, or over its own file (the size
    // and time it sent: its own earlier commit, whose answer was lost);
    // another file there is fetched first and the add registered again, its
    // key left uncommitted to lapse: once the file is here beside the local
    // one (the safe replace), the content goes up as an edit of its version
    // (RebaseUpload). A deletion commits while the service holds the version
    // (and time) it kept, or nothing; another file there is kept and fetched,
    // as its admission does with one found then. A look that failed never
    // lets a commit through: the row waits, its key uncommitted.
    enum class Committing { Add, Deletion };
    struct CommitFacts {
        Committing row = Committing::Add;
        There there = There::Unread;
        bool ownFile = false;     // an add's: the listed file has the size and time the add sent
        bool listedKept = false;  // a deletion's: the listed file is in the version kept (ServiceFacts)
        bool otherTime = false;   // ... but the row kept that version's time, and the listed file has another
    };
    static Decision BeforeCommit(const CommitFacts& facts);

    // What a folder's move reads before it is registered. A deletion or a
    // move of an item below the folder's old name, queued before the
    // folder's move, names the item where the service has it until the
    // folder moves there: sent after the folder's move (it waited out a
    // retry meanwhile), it finds nothing under that name and ends, and the
    // item stays on the service under the folder's new name. The folder's
    // move waits for it instead. So it does for another folder's move queued
    // before it, not done yet, that brings the folder to its old name (or
    // makes the new name's folder): until then the service has nothing
    // there, and the move, refused as a move of nothing, would make the
    // folder anew beside the service's. A move whose commit went unanswered
    // is not asked again: it may have landed already.
    struct FolderMoveFacts {
        int rowid = 0;
        bool storeRead = true;           // the read of the rows before it answered
        bool changeBelowBefore = false;  // a deletion or move below the old name, queued before it, open
        bool folderMoveOnto = false;     // a folder's move onto its old name or the new name's folder, queued
                                         // before it, open
    };
    static Decision FolderMove(const FolderMoveFacts& facts);

    // Whether the upload's file can be copied now. Read in the order the
    // decision needs them: another add of the path only under a conflict
    // copy's name, the lock only when the rest lets the row go.
    struct InUseFacts {
        bool conflictCopy = false;  // a conflict copy is tracked at the path
        bool otherAddOpen = false;  // another add row of the path is open
        bool readFailed = false;    // the file's facts could not be read
        bool locked = false;        // the file could not be opened, or is in use
    };
    static Decision InUse(const InUseFacts& facts);

    // A download row (action get), in the order its facts are read: the
    // record (one read of the store, with the count of the folders' moves
    // onto its name), the disk before a fetch, then the service's check of
    // the file (FileCheck asks for it). A fetched file that waited is put in
    // place between the record and the disk once the service confirms its
    // version (the same answers decide there).
    enum class Check { Unasked, Unanswered, Refused, Answered };
    struct DownloadFacts {
        bool storeRead = true;        // the record's read answered, and the record is whole
        bool recorded = true;         // a file record at its path
        bool keyValid = true;         // ... holding a key
        bool folderMoveOnto = false;  // a folder's move made here onto its name (or above it), not on the service yet
        bool outside = false;         // the path fails the check of a path inside the sync folder
        bool hereUnread = false;      // a file under the name whose facts could not be read
        bool wasInUse = false;        // a conflict copy tracked at the path: the file was found in use
        Check check = Check::Unasked; // the service's check of the file
        bool unchangedHere = false;   // the file here is what the record says, and that is the service's size and version
    };
    static Decision Download(const DownloadFacts& facts);
    // What is decided of a download row once its file came: before the
    // safe replace, whether the name may take it now; after a replace that
    // failed, what the row does. The replace's own classification of the
    // file here against the incoming one (kept, replaced) is SafeReplace's.
    enum class Unplaced { No, InUse, NoParent, Other };
    enum class Parent { Unmade, Here, NotHere };
    struct PlacingFacts {
        bool movedAwayHere = false;     // the monitor saw its path moved away, not taken in yet
        bool fileHere = true;           // ... and something is under the name (read only then)
        Unplaced unplaced = Unplaced::No;
        // The folder it goes into is missing, read in this order.
        bool parentMovedAway = false;   // that folder moved away here, not taken in yet
        bool rowEnded = false;          // a queued row is not open any more
        bool folderGoneRecorded = false;// a missing folder above it that the store records
        bool withoutRow = false;        // a fetch without a row
        bool waitedEnough = false;      // waited RemovedFolderWaitLimit times, or a wait the row cannot count
        Parent parent = Parent::Unmade; // the missing folders made: whether its folder is here then
        bool serviceUnread = false;     // ... a folder the store does not record could not be looked up there
        bool running = true;            // the engine still runs
    };
    static Decision Placing(const PlacingFacts& facts);
    // The text a download row logs for a reason, after
    // "PeltaSync:GetFileCheck:<path>:" (and before ":<detail>" where it has
    // one); empty for a reason whose line is of another form (NoRecord,
    // StoreUnread: "GetFileCheck:msg:<path> not in db"; UnchangedHere:
    // "GetFile:<path>:file not change, skip") or that logs nothing of its own.
    static QString DownloadText(Reason reason);

    // The log text of a reason said with the row's action (a wait's, and an
    // add's that goes on without the service's file), as the row has always
    // said it; empty for a reason that logs nothing of its own.
    static QString WaitText(Reason reason);
    // The log text of a deletion's or move's reason, with the name of its
    // check ("CheckDeletion:..."); empty for a reason that has none.
    static QString CheckText(Reason reason);

private:
    // What an upload and a folder's add wait for or end on first: the name,
    // the store, the folders' moves onto and away from the name.
    static Decision AroundFolders(const RowFacts& facts);
    // The folders' moves around the name, and the move here not taken in.
    static Decision FoldersAndMoveAway(const RowFacts& facts);
};
