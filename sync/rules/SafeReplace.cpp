#include "sync/rules/SafeReplace.h"

#include "sync/rules/ConflictCopies.h"
#include "sync/rules/FileCopy.h"
#include "sync/rules/FileInUse.h"
#include "sync/rules/FileStamp.h"
#include "foundation/db/PeltaRecVfsSyncFile.h"
#include "sync/rules/LocalItem.h"
#include "sync/rules/PathGuard.h"

#include <cerrno>

namespace {

constexpr int kNameAttempts = 100;
// A lost race for a free name, or a file that appears at the target between
// the look and the move, is tried again this often.
constexpr int kPlaceAttempts = 3;

bool IsInUse(const QString& root, const QString& target)
{
    int error = 0;
    const FileDescriptor file = LocalItem::OpenFile(root, target, error);
    return file.IsOpen() && FileInUse::Check(file.Get(), target);
}

QString Candidate(QString stem, const QString& extension, const QString& mark)
{
    while (!stem.isEmpty() && (stem + mark + extension).toUtf8().size() > PathGuard::MaxNameBytes)
        stem.chop(1);
    return stem + mark + extension;
}

// A move across file systems is a copy, made private: the moved file gets
// the permissions it had back.
void KeepMode(const QString& root, const QString& to, unsigned mode)
{
    int ignored = 0;
    if (mode != 0)
        LocalItem::SetMode(root, to, mode, ignored);
}

FileStamp StampOf(const SafeReplace::Stored& stored)
{
    return FileStamp{stored.size, stored.mtime, stored.change, stored.inode};
}

}  // namespace

SafeReplace::Stored SafeReplace::Stored::Of(const PeltaRecVfsSyncFile& record, bool found)
{
    Stored stored;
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
    const unsigned mode = LocalItem::Stat(root, from).mode;
    if (!FileCopy::NoReplace(root, from, to, error))
        return false;
    KeepMode(root, to, mode);
    int ignored = 0;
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
    const LocalFacts before = LocalItem::Stat(root, target);
    if (before.kind == LocalKind::File && !Matches(before, stored, uploadOpen)) {
        result.outcome = Removal::Kept;
        return result;
    }
    if (!LocalItem::RenameNoReplace(root, target, aside, result.error)) {
        if (result.error == ENOENT) {
            result.outcome = Removal::Removed;
            result.error = 0;
        }
        return result;
    }
    const LocalFacts facts = LocalItem::Stat(root, aside);
    if (facts.kind != LocalKind::File || before.kind != LocalKind::File ||
        !FileStamp::DescribesMoved(FileStamp::Of(before), FileStamp::Of(facts)))
        return PutBack(root, aside, target, when);
    if (LocalItem::RemoveFile(root, aside, result.error)) {
        result.outcome = Removal::Removed;
        result.error = 0;
        return result;
    }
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
    if (MoveNoReplace(root, aside, target, result.error)) {
        result.outcome = Removal::Kept;
        return result;
    }
    if (result.error != EEXIST)
        return result;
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
        if (LocalItem::Stat(root, candidate).kind == LocalKind::Missing)
            return candidate;
    }
    return QString();
}

SafeReplace::Result SafeReplace::KeepBeside(const QString& root, const QString& incoming, const QString& target,
                                            const QDateTime& when)
{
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
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        const QString copy = ConflictCopyName(root, target, when);
        if (copy.isEmpty()) {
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
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        const LocalFacts local = LocalItem::Stat(root, target);
        switch (local.kind) {
        case LocalKind::Missing:
            if (MoveNoReplace(root, incoming, target, result.error)) {
                result.outcome = Outcome::Replaced;
                result.placed = LocalItem::Stat(root, target);
                return result;
            }
            if (result.error == EEXIST)
                continue;  // created meanwhile: look again
            return result;
        case LocalKind::File:
            if (!Matches(local, stored, uploadOpen))
                return KeepBeside(root, incoming, target, when);
            if (IsInUse(root, target)) {
                result.error = EBUSY;
                return result;
            }
            if (MoveReplacing(root, incoming, target, result.error)) {
                result.outcome = Outcome::Replaced;
                result.placed = LocalItem::Stat(root, target);
            }
            return result;
        case LocalKind::Folder:
        case LocalKind::Other:
            return KeepBeside(root, incoming, target, when);
        case LocalKind::Unknown:
            result.error = local.error;
            return result;
        }
    }
    return result;
}
