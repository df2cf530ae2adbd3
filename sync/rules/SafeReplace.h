#pragma once

// The one test-and-replace of every remote change that would replace or
// remove a local file (a finished download, the walk, the replay, a recycle
// and conflict handling). The local file is replaced only when it still is what the store
// says the service has: its size, modification time, inode change time and
// inode are the stored record's (FileStamp), the record has a version, and no
// upload of the path is open. A
// file that does not exist may always be created. The test runs right before
// the file-system call.
//
// The replace itself leaves no moment in which a save is lost: the download
// and the file here trade places in one step (RENAME_EXCHANGE), and the file
// taken out is looked at where no program finds it by its name any more. If
// it was written since the test (same inode, size and modification time to
// the nanosecond, or some program still holds it open for writing), the two
// trade places again: the file stays, and what came from the service goes
// beside it as below. A file system that cannot swap keeps the file under a
// second name in the cache folder while the download is renamed over it, and
// looks at it there the same way.
//
// When the test fails, the local file stays where it is and what came from
// the service is put beside it as a conflict copy, under a name that says so
// and never over anything; the caller then queues the local content for
// upload. A conflict copy beside it that holds the same bytes already is
// reported instead of a second one (ConflictCopies). A local file that another program holds locked is left alone
// (EBUSY): the caller waits for it instead.
//
// Paths are full paths below root (the sync folder), reached through
// LocalItem. Moves are renames (no-replace where nothing may be overwritten)
// followed by a flush of the folder; across file systems the file is copied
// and the source unlinked. No state: any thread may call these.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

#include "sync/rules/LocalItem.h"

class PeltaRecVfsSyncFile;

class SafeReplace {
public:
    // What the store holds for the local file.
    struct Stored {
        bool known = false;  // the store has a record for the path
        std::int64_t size = 0;
        std::int64_t mtime = 0;
        QString version;
        std::int64_t change = 0;  // inode change time; 0 not known
        std::int64_t inode = 0;   // 0 not known

        // What a record read from the store (found or not) says.
        static Stored Of(const PeltaRecVfsSyncFile& record, bool found);
    };

    enum class Outcome {
        Replaced,   // incoming is now at target
        KeptLocal,  // the local file stayed; incoming is at conflictCopy
        Failed,     // nothing moved; error says why (EBUSY: target in use)
    };

    struct Result {
        Outcome outcome = Outcome::Failed;
        QString conflictCopy;  // for KeptLocal
        int error = 0;         // for Failed
        LocalFacts placed;     // for Replaced: the file at target right after the move, for its record
    };

    // Whether a local file with these facts may be replaced or removed by a
    // remote change.
    static bool Matches(const LocalFacts& here, const Stored& stored, bool uploadOpen);

    // Puts incoming at target when the local file may be replaced, otherwise
    // beside it as a conflict copy named for when.
    static Result Apply(const QString& root, const QString& incoming, const QString& target, const Stored& stored,
                        bool uploadOpen, const QDateTime& when);

    // A free name beside target that says it is a conflict copy:
    // "report (conflict 2026-12-11 041200).txt", then "... 041200 2).txt" and
    // so on while a name is taken. Empty when no free name was found.
    static QString ConflictCopyName(const QString& root, const QString& target, const QDateTime& when);

    enum class Removal {
        Removed,  // the file matched its record and is gone, or was gone already
        Kept,     // it no longer matched: it is at target again, or beside it at keptAs
        Failed,   // nothing removed; error says why (the file stays at aside if it could not go back)
    };

    struct RemovalResult {
        Removal outcome = Removal::Failed;
        QString keptAs;  // for Kept, when target was written anew meanwhile
        int error = 0;
    };

    // Removes target only when it still matches its record. The file is
    // first moved to aside (a free name of the engine's own on the same file
    // system) and looked at there: a program rewriting target between the
    // caller's look and the removal has changed the file set aside, or made
    // a new target, and nothing it wrote is removed. A file that no longer
    // matches goes back to target, or beside it as a conflict copy named for
    // when if target was made anew meanwhile.
    static RemovalResult RemoveIfMatches(const QString& root, const QString& target, const QString& aside,
                                         const Stored& stored, bool uploadOpen, const QDateTime& when);

    // Test seams. before runs right before the file at target is replaced,
    // after it was tested (a program saving it at that very moment); with
    // exchange false the swap fails with EINVAL, as on a file system that
    // cannot swap. Seam{} restores the plain replace. For tests only.
    struct Seam {
        std::function<void(const QString& target)> before;
        bool exchange = true;
    };
    static void SetSeam(Seam seam);

    // Moves from to to only when nothing is at to (EEXIST otherwise).
    static bool MoveNoReplace(const QString& root, const QString& from, const QString& to, int& error);
    // Moves from to to, replacing the file there.
    static bool MoveReplacing(const QString& root, const QString& from, const QString& to, int& error);

private:
    // Puts incoming at target in place of the file judged there; that file's
    // bytes are kept when it was written after it was judged.
    static Result Replace(const QString& root, const QString& incoming, const QString& target,
                          const LocalFacts& judged, const QDateTime& when);
    static Result Swap(const QString& root, const QString& incoming, const QString& target, const LocalFacts& judged,
                       bool exchange, const QDateTime& when);
    // Where the cache folder and target lie on different file systems: a
    // copy of incoming beside target takes its place.
    static Result ReplaceAcross(const QString& root, const QString& incoming, const QString& target,
                                const LocalFacts& judged, const QDateTime& when);
    // Where the file system cannot swap: the file here is held under a
    // second name while incoming is renamed over it.
    static Result ReplaceHolding(const QString& root, const QString& incoming, const QString& target,
                                 const LocalFacts& judged, const QDateTime& when);
    // incoming is at target now, and the file that was there at out: it goes
    // when it is still the one judged, and comes back otherwise.
    static Result Settle(const QString& root, const QString& out, const QString& target, const QString& incoming,
                         const LocalFacts& judged, const QDateTime& when);
    // The file taken out comes back to target; what took its place there
    // goes beside it.
    static Result GiveBack(const QString& root, const QString& out, const QString& target, const QString& incoming,
                           const QDateTime& when);
    // A file set aside goes back to target, or beside it when target was
    // made anew meanwhile.
    static RemovalResult PutBack(const QString& root, const QString& aside, const QString& target,
                                 const QDateTime& when);
    static Result PutBeside(const QString& root, const QString& incoming, const QString& target,
                            const QDateTime& when);
    // What came from the service goes beside target, unless a conflict copy
    // of target holds the same bytes already: then that copy stands for it
    // and incoming goes.
    static Result KeepBeside(const QString& root, const QString& incoming, const QString& target,
                             const QDateTime& when);
};
