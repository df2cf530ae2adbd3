/*
 * Replaces or removes a local file for a remote change only after testing it against the stored
 * record; otherwise what came from the service is put beside it as a conflict copy. Apply looks at
 * the target and chooses a no-replace move, KeepBeside or Replace. Replace trades the files
 * through Swap, ReplaceAcross or ReplaceHolding and hands the file taken out to Settle, which
 * removes it or calls GiveBack. RemoveIfMatches sets the file aside and checks it the same way
 * before removing it. The only shared state is the test seam, guarded by seamMutex.
 */
#include "sync/rules/SafeReplace.h"

#include "sync/rules/ConflictCopies.h"
#include "sync/rules/FileCopy.h"
#include "sync/rules/FileInUse.h"
#include "sync/rules/FileStamp.h"
#include "foundation/Interleave.h"
#include "foundation/db/PeltaRecVfsSyncFile.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/PathGuard.h"

#include <cerrno>
#include <mutex>
#include <utility>

namespace {

// ConflictCopyName tries numbers 1 to 100 before giving up with an empty name.
constexpr int kNameAttempts = 100;
// A lost race for a free name, or a file that appears at the target between
// the look and the move, is tried again this often.
constexpr int kPlaceAttempts = 3;

std::mutex seamMutex;
// SeamNow copies it out under seamMutex, so a hook runs without the lock held.
SafeReplace::Seam seam;

SafeReplace::Seam SeamNow()
{
    std::lock_guard lock(seamMutex);
    return seam;
}

// Locked by another program, or open for writing in one: a replace now
// would leave its later writes in a file no longer at the name.
bool IsInUse(const QString& root, const QString& target)
{
    // A target that cannot be opened counts as not in use here.
    int error = 0;
    const FileDescriptor file = LocalItem::OpenFile(root, target, error);
    return file.IsOpen() &&
           (FileInUse::Check(file.Get(), target) || FileInUse::OpenForWriting(file.Get(), target));
}

bool OpenForWriting(const QString& root, const QString& full)
{
    int error = 0;
    const FileDescriptor file = LocalItem::OpenFile(root, full, error);
    return file.IsOpen() && FileInUse::OpenForWriting(file.Get(), full);
}

// The file taken out of target is still the one judged there: nothing
// wrote to it and nothing else took the name meanwhile. The modification
// time is compared to the nanosecond; the change time moved with the
// replace itself.
bool StillJudged(const LocalFacts& judged, const LocalFacts& out)
{
    return out.kind == LocalKind::File && out.inode == judged.inode && out.size == judged.size &&
           out.mtime == judged.mtime && out.mtimeNanos == judged.mtimeNanos;
}

QString Candidate(QString stem, const QString& extension, const QString& mark)
{
    // Only the stem is shortened, one UTF-16 unit at a time, until the whole name fits
    // MaxNameBytes in UTF-8. Example: a 250-character ASCII stem, a 29-byte mark and ".txt" make
    // 283 bytes; 28 units are chopped, leaving 255.
    while (!stem.isEmpty() && (stem + mark + extension).toUtf8().size() > PathGuard::MaxNameBytes)
        stem.chop(1);
    return stem + mark + extension;
}

// A move across file systems is a copy, made private: the moved file gets
// the permissions it had back.
void KeepMode(const QString& root, const QString& to, unsigned mode)
{
    int ignored = 0;
    // A mode of 0 leaves the copy's permissions as they are; a failure to set them is ignored.
    if (mode != 0)
        LocalItem::SetMode(root, to, mode, ignored);
}

FileStamp StampOf(const SafeReplace::Stored& stored)
{
    return FileStamp{stored.size, stored.mtime, stored.change, stored.inode};
}

}  // namespace

void SafeReplace::SetSeam(Seam replacement)
{
    std::lock_guard lock(seamMutex);
    seam = std::move(replacement);
}

SafeReplace::Stored SafeReplace::Stored::Of(const PeltaRecVfsSyncFile& record, bool found)
{
    Stored stored;
    // The fields are copied even when found is false; known keeps Matches from trusting them then.
    stored.known = found;
    stored.size = record.size;
    stored.mtime = record.mtime;
    stored.version = record.version;
    stored.change = record.changeTime;
    stored.inode = record.inode;
    return stored;
}

bool SafeReplace::Matches(const LocalFacts& here, const Stored& stored, bool uploadOpen)
{
    // A record without a version, or an open upload, refuses the replace whatever the stamps say.
    return stored.known && !stored.version.isEmpty() && !uploadOpen &&
           FileStamp::Describes(StampOf(stored), FileStamp::Of(here));
}

bool SafeReplace::MoveNoReplace(const QString& root, const QString& from, const QString& to, int& error)
{
    if (LocalItem::RenameNoReplace(root, from, to, error)) {
        LocalItem::SyncParent(root, to, error);
        error = 0;
        return true;
    }
    if (error != EXDEV)
        return false;
    // Read before the copy, because the source is removed afterwards and the copy is made private.
    const unsigned mode = LocalItem::Stat(root, from).mode;
    if (!FileCopy::NoReplace(root, from, to, error))
        return false;
    KeepMode(root, to, mode);
    int ignored = 0;
    // A failed removal of the source does not fail the move: the file is already at to.
    LocalItem::RemoveFile(root, from, ignored);
    return true;
}

bool SafeReplace::MoveReplacing(const QString& root, const QString& from, const QString& to, int& error)
{
    if (LocalItem::Rename(root, from, to, error)) {
        LocalItem::SyncParent(root, to, error);
        error = 0;
        return true;
    }
    if (error != EXDEV)
        return false;
    const unsigned mode = LocalItem::Stat(root, from).mode;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    if (!FileCopy::Replacing(root, from, to, size, mtime, error))
        return false;
    KeepMode(root, to, mode);
    int ignored = 0;
    LocalItem::RemoveFile(root, from, ignored);
    return true;
}

SafeReplace::RemovalResult SafeReplace::RemoveIfMatches(const QString& root, const QString& target,
                                                       const QString& aside, const Stored& stored, bool uploadOpen,
                                                       const QDateTime& when)
{
    RemovalResult result;
    // Judged before the move aside, which moves the change time; once
    // aside, the file must still be the one judged.
    Interleave::Point("safe.look");
    const LocalFacts before = LocalItem::Stat(root, target);
    // A target that is not a regular file is not refused here. A missing one ends as ENOENT below,
    // and anything else is moved aside, then put back.
    if (before.kind == LocalKind::File && !Matches(before, stored, uploadOpen)) {
        result.outcome = Removal::Kept;
        return result;
    }
    if (!LocalItem::RenameNoReplace(root, target, aside, result.error)) {
        // A target that is already gone counts as removed.
        if (result.error == ENOENT) {
            result.outcome = Removal::Removed;
            result.error = 0;
        }
        return result;
    }
    // FileStamp::DescribesMoved compares the stamps before and after the move aside; a non-file on
    // either side also goes back.
    const LocalFacts facts = LocalItem::Stat(root, aside);
    if (facts.kind != LocalKind::File || before.kind != LocalKind::File ||
        !FileStamp::DescribesMoved(FileStamp::Of(before), FileStamp::Of(facts)))
        return PutBack(root, aside, target, when);
    if (LocalItem::RemoveFile(root, aside, result.error)) {
        result.outcome = Removal::Removed;
        result.error = 0;
        return result;
    }
    // The remove failed but the file is still in hand, so it goes back. The result says Failed and
    // carries the remove's error, not PutBack's.
    const int error = result.error;
    result = PutBack(root, aside, target, when);
    result.outcome = Removal::Failed;
    result.error = error;
    return result;
}

SafeReplace::RemovalResult SafeReplace::PutBack(const QString& root, const QString& aside, const QString& target,
                                                const QDateTime& when)
{
    RemovalResult result;
    // No-replace, so a file a program made at target meanwhile is not overwritten.
    if (MoveNoReplace(root, aside, target, result.error)) {
        result.outcome = Removal::Kept;
        return result;
    }
    // Any other error leaves the file at aside and reports Failed with that error.
    if (result.error != EEXIST)
        return result;
    // Target was made anew: the file set aside becomes a conflict copy, reported in keptAs.
    const Result beside = PutBeside(root, aside, target, when);
    result.error = beside.error;
    if (beside.outcome == Outcome::KeptLocal) {
        result.outcome = Removal::Kept;
        result.keptAs = beside.conflictCopy;
    }
    return result;
}

QString SafeReplace::ConflictCopyName(const QString& root, const QString& target, const QDateTime& when)
{
    // Only a target containing "/" gets a name, and the copy stays in the target's folder.
    const qsizetype cut = target.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return QString();
    const QString folder = target.left(cut + 1);
    QString stem;
    QString extension;
    ConflictCopies::SplitName(target.mid(cut + 1), stem, extension);
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    for (int number = 1; number <= kNameAttempts; ++number) {
        const QString mark = number == 1 ? QStringLiteral(" (conflict %1)").arg(stamp)
                                         : QStringLiteral(" (conflict %1 %2)").arg(stamp).arg(number);
        const QString candidate = folder + Candidate(stem, extension, mark);
        // A name is free only when Stat reports it missing. One taken between this look and the
        // move surfaces as EEXIST in PutBeside.
        if (LocalItem::Stat(root, candidate).kind == LocalKind::Missing)
            return candidate;
    }
    return QString();
}

SafeReplace::Result SafeReplace::KeepBeside(const QString& root, const QString& incoming, const QString& target,
                                            const QDateTime& when)
{
    // A non-empty name is an existing copy with incoming's bytes; incoming is then removed and
    // that copy is reported as KeptLocal.
    const QString same = ConflictCopies::WithSameContent(root, target, incoming);
    if (same.isEmpty())
        return PutBeside(root, incoming, target, when);
    Result result;
    int ignored = 0;
    LocalItem::RemoveFile(root, incoming, ignored);
    result.outcome = Outcome::KeptLocal;
    result.conflictCopy = same;
    return result;
}

SafeReplace::Result SafeReplace::PutBeside(const QString& root, const QString& incoming, const QString& target,
                                           const QDateTime& when)
{
    Result result;
    // Up to three names are tried, each chosen afresh, since another program may take a free name
    // before the move.
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        const QString copy = ConflictCopyName(root, target, when);
        if (copy.isEmpty()) {
            // No free name among the hundred tried: reported as Failed with EEXIST.
            result.error = EEXIST;
            return result;
        }
        if (MoveNoReplace(root, incoming, copy, result.error)) {
            result.outcome = Outcome::KeptLocal;
            result.conflictCopy = copy;
            result.error = 0;
            return result;
        }
        if (result.error != EEXIST)
            return result;
    }
    return result;
}

SafeReplace::Result SafeReplace::Apply(const QString& root, const QString& incoming, const QString& target,
                                       const Stored& stored, bool uploadOpen, const QDateTime& when)
{
    Result result;
    // Each pass looks at target afresh. A race that changes what is there between the look and the
    // move sends the loop round again, at most three times.
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        Interleave::Point("safe.look");
        const LocalFacts local = LocalItem::Stat(root, target);
        switch (local.kind) {
        case LocalKind::Missing:
            // No-replace, so a file created since the look returns EEXIST instead of being
            // overwritten.
            if (MoveNoReplace(root, incoming, target, result.error)) {
                result.outcome = Outcome::Replaced;
                result.placed = LocalItem::Stat(root, target);
                return result;
            }
            if (result.error == EEXIST)
                continue;  // created meanwhile: look again
            return result;
        case LocalKind::File:
            // A local file that differs from its record stays, and incoming goes beside it.
            if (!Matches(local, stored, uploadOpen))
                return KeepBeside(root, incoming, target, when);
            // Tested only after the match, so a locked file that matches is left for the caller to
            // retry on EBUSY.
            if (IsInUse(root, target)) {
                result.error = EBUSY;
                return result;
            }
            // Replace can still keep the local file if it was written after this look.
            result = Replace(root, incoming, target, local, when);
            if (result.outcome == Outcome::Failed && result.error == ENOENT)
                continue;  // gone meanwhile: look again
            return result;
        case LocalKind::Folder:
        case LocalKind::Other:
            return KeepBeside(root, incoming, target, when);
        case LocalKind::Unknown:
            // Stat could not tell what is there; its error is returned and nothing moves.
            result.error = local.error;
            return result;
        }
    }
    return result;
}

SafeReplace::Result SafeReplace::Replace(const QString& root, const QString& incoming, const QString& target,
                                         const LocalFacts& judged, const QDateTime& when)
{
    // Copied once, so before and exchange come from the same setting even if SetSeam runs
    // meanwhile.
    const Seam now = SeamNow();
    if (now.before)
        now.before(target);
    Interleave::Point("safe.swap");
    return Swap(root, incoming, target, judged, now.exchange, when);
}

SafeReplace::Result SafeReplace::Swap(const QString& root, const QString& incoming, const QString& target,
                                      const LocalFacts& judged, bool exchange, const QDateTime& when)
{
    // After a successful exchange the old local file sits at incoming's name, so Settle gets
    // incoming as out. With the seam's exchange off, EINVAL takes the path of a file system that
    // cannot swap.
    Result result;
    if (!exchange)
        result.error = EINVAL;
    else if (LocalItem::Exchange(root, incoming, target, result.error))
        return Settle(root, incoming, target, incoming, judged, when);
    // Cache and target on different file systems: a copy made beside target is swapped in instead.
    if (result.error == EXDEV)
        return ReplaceAcross(root, incoming, target, judged, when);
    // With no exchange available, a hard link holds the old file while incoming is renamed over
    // it.
    if (result.error == EINVAL || result.error == ENOSYS)
        return ReplaceHolding(root, incoming, target, judged, when);
    return result;
}

SafeReplace::Result SafeReplace::ReplaceAcross(const QString& root, const QString& incoming, const QString& target,
                                               const LocalFacts& judged, const QDateTime& when)
{
    Result result;
    const QString stage = FileCopy::TemporaryOf(target);
    const unsigned mode = LocalItem::Stat(root, incoming).mode;
    if (!FileCopy::NoReplace(root, incoming, stage, result.error))
        return result;
    KeepMode(root, stage, mode);
    // The copy's inode is kept to tell later whether the file at stage is still this copy.
    const std::int64_t copy = LocalItem::Stat(root, stage).inode;
    result = Swap(root, stage, target, judged, true, when);
    int ignored = 0;
    // On Replaced or KeptLocal the cache's file is no longer needed. On Failed only a stage still
    // holding this copy is removed, so a file that reached that name another way stays.
    if (result.outcome != Outcome::Failed)
        LocalItem::RemoveFile(root, incoming, ignored);
    else if (LocalItem::Stat(root, stage).inode == copy)
        LocalItem::RemoveFile(root, stage, ignored);
    return result;
}

SafeReplace::Result SafeReplace::ReplaceHolding(const QString& root, const QString& incoming, const QString& target,
                                                const LocalFacts& judged, const QDateTime& when)
{
    Result result;
    const QString hold = FileCopy::TemporaryOf(incoming + QStringLiteral(".held"));
    // The hard link keeps the old file reachable under hold once incoming takes its name.
    if (!LocalItem::Link(root, target, hold, result.error)) {
        // Nothing can hold the file here either: the plain replace is the
        // best there is.
        if (MoveReplacing(root, incoming, target, result.error)) {
            result.outcome = Outcome::Replaced;
            result.placed = LocalItem::Stat(root, target);
        }
        return result;
    }
    if (!MoveReplacing(root, incoming, target, result.error)) {
        int ignored = 0;
        LocalItem::RemoveFile(root, hold, ignored);  // the file is still at target
        return result;
    }
    // Settle judges the old file through hold, where no program finds it by target's name.
    return Settle(root, hold, target, incoming, judged, when);
}

SafeReplace::Result SafeReplace::Settle(const QString& root, const QString& out, const QString& target,
                                        const QString& incoming, const LocalFacts& judged, const QDateTime& when)
{
    // A changed stamp, or a writer still holding the file open, makes the replace undo itself.
    if (!StillJudged(judged, LocalItem::Stat(root, out)) || OpenForWriting(root, out))
        return GiveBack(root, out, target, incoming, when);
    Result result;
    int ignored = 0;
    LocalItem::SyncParent(root, target, ignored);
    result.outcome = Outcome::Replaced;
    result.placed = LocalItem::Stat(root, target);
    // out is now only the old copy; a failure to remove it is ignored.
    LocalItem::RemoveFile(root, out, ignored);
    return result;
}

SafeReplace::Result SafeReplace::GiveBack(const QString& root, const QString& out, const QString& target,
                                          const QString& incoming, const QDateTime& when)
{
    // After an exchange, out is incoming's name. A second exchange restores both, and incoming is
    // then kept beside target as after a failed test.
    int error = 0;
    // Swapped: one more swap puts both back.
    if (out == incoming && LocalItem::Exchange(root, out, target, error))
        return KeepBeside(root, incoming, target, when);
    // Held under a second name: incoming leaves target first, so that the
    // file comes back without replacing anything; should the name be taken
    // again meanwhile, the file goes beside it.
    const bool leftTarget = out != incoming && LocalItem::RenameNoReplace(root, target, incoming, error);
    // If target could not be emptied, PutBack finds it taken and sets the old file beside it as a
    // conflict copy.
    const RemovalResult back = PutBack(root, out, target, when);
    Result result;
    result.error = back.error;
    // The old file could not go back and stays at out; Failed carries the error.
    if (back.outcome != Removal::Kept)
        return result;
    // Incoming still holds target, so the local file is reported under its conflict copy name.
    if (!leftTarget) {
        result.outcome = Outcome::KeptLocal;
        result.conflictCopy = back.keptAs;
        return result;
    }
    // Target holds the old file again, and incoming, back at its own name, goes beside it.
    return KeepBeside(root, incoming, target, when);
}
