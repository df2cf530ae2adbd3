#pragma once

// Whether a request row may be registered now: one decision per row, made
// from facts read beforehand (the registration's one read of the store, the
// disk's look at the file, what is in flight), by pure functions. The
// request worker reads the facts, asks here, and applies the decision in one
// place (RequestSteps::Admit), which logs its reason.
//
// Each reason below encodes a mend; the comments of PeltaSync's checks of
// the same name (WaitsForFolderMove, RowWaitsForMoveAway, WaitsForMoveOnto)
// say what each protects against. Two have no check of their own any more:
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
// A fact that costs a look of its own (a lock on the file, a store read
// wanted only under a conflict copy's name) is read after the decision on
// the others, and decided here as well (InUse). The look at the service's
// file under an add's name (PeltaSync::WaitsForServiceFile) sits between
// the two and still acts on the row itself.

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
    };
    enum class Reason {
        None,
        IgnoredName,        // the path is one never synced
        StoreUnread,        // the store did not answer the checks: a failure reads as "waits"
        FolderMoveOnto,     // a folder's move brings the item to its name, not done yet
        FolderLeavesName,   // a folder's move or deletion takes the service's folder from its name
        MovedAwayHere,      // moved away here, the move not taken in yet
        FileGone,           // no file under the name any more
        LeftFile,           // no record: the file left, the one now under the name is new
        MoveOnto,           // a move onto its path, queued before it, still open
        MoveFrom,           // its file moved away here since, that move still open
        ConflictAddOpen,    // a conflict copy's name, with another add of it open
        ConflictCopyLocked, // a conflict copy's name, the file in use
        InUse,              // the file cannot be read, or is in use
        ServiceUnread,      // the service's file under the name could not be looked up
        OtherVersion,       // the service holds another version than the row knew
        OtherFile,          // the service holds the version known, but of another file
        ChangeBelowBefore,  // a folder's move: a deletion or move below its old name, queued before it, open
    };
    struct Decision {
        Verdict verdict = Verdict::Send;
        Reason reason = Reason::None;

        bool operator==(const Decision&) const = default;
    };

    // What a row's admission reads: for an upload all of it, before the
    // file is copied; for a folder's add its name and the folders' moves
    // around it.
    struct RowFacts {
        int rowid = 0;
        bool ignoredName = false;       // the row's path is ignored
        bool storeRead = true;          // the registration's read of the store answered
        bool folderMoveOnto = false;    // UploadChecks::folderMoveOnto
        bool folderLeavesName = false;  // UploadChecks::folderLeavesName
        bool movedAwayHere = false;     // the monitor saw its path (or a move's source) moved away
        bool fileGone = false;          // nothing under the name, or no regular file
        bool ignoredFull = false;       // the full path is ignored
        bool noRecord = false;          // neither a file's nor a folder's record at its path
        bool moveOntoBefore = false;    // UploadChecks::folderMoveOntoBefore or fileMoveOntoBefore
        bool moveAwayAfter = false;     // UploadChecks::fileMoveAwayAfter
    };
    static Decision Upload(const RowFacts& facts);
    static Decision FolderAdd(const RowFacts& facts);

    // What a folder's move reads before it is registered. A deletion or a
    // move of an item below the folder's old name, queued before the
    // folder's move, names the item where the service has it until the
    // folder moves there: sent after the folder's move (it waited out a
    // retry meanwhile), it finds nothing under that name and ends, and the
    // item stays on the service under the folder's new name. The folder's
    // move waits for it instead. A move whose commit went unanswered is not
    // asked again: it may have landed already.
    struct FolderMoveFacts {
        int rowid = 0;
        bool storeRead = true;           // the read of the rows before it answered
        bool changeBelowBefore = false;  // a deletion or move below the old name, queued before it, open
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

    // Whether a file's deletion (or a move from a name) may take what the
    // service holds under the name: only the file this side knew. Versions
    // begin again for a file that takes a name anew there (after a move or
    // a deletion of the one before), so the version alone cannot tell that
    // file from the one this side knew: where the row kept the service's
    // time of the version it knew, that time has to agree too. A decision
    // to end keeps the service's file and fetches it again.
    struct ServiceFileFacts {
        bool lookedUp = true;                  // the service answered the look
        bool listed = false;                   // ... with a file under the name
        QString knownVersion;                  // the version the row knew; empty: none
        std::optional<std::int64_t> knownTime; // the service's time of that version, when kept
        QString serviceVersion;
        std::int64_t serviceTime = 0;
    };
    static Decision TakesServiceFile(const ServiceFileFacts& facts);

    // The log text of a wait's reason, as the row's waits have always said
    // it; empty for a reason that logs nothing of its own.
    static QString WaitText(Reason reason);

private:
    // What an upload and a folder's add wait for or end on first: the name,
    // the store, the folders' moves onto and away from the name.
    static Decision AroundFolders(const RowFacts& facts);
};
