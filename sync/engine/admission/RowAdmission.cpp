#include "sync/engine/admission/RowAdmission.h"

namespace {

RowAdmission::Decision Waits(RowAdmission::Reason reason)
{
    return {RowAdmission::Verdict::Wait, reason};
}

RowAdmission::Decision Ends(RowAdmission::Reason reason)
{
    return {RowAdmission::Verdict::End, reason};
}

}  // namespace

RowAdmission::Decision RowAdmission::AroundFolders(const RowFacts& facts)
{
    if (facts.ignoredName)
        return Ends(Reason::IgnoredName);
    // A row not yet in the store (no rowid) has nothing queued around it.
    const bool queued = facts.rowid > 0;
    if (queued && !facts.storeRead)
        return Waits(Reason::StoreUnread);
    if (queued && facts.folderMoveOnto)
        return Waits(Reason::FolderMoveOnto);
    if (queued && facts.folderLeavesName)
        return Waits(Reason::FolderLeavesName);
    return {};
}

RowAdmission::Decision RowAdmission::FolderAdd(const RowFacts& facts)
{
    return AroundFolders(facts);
}

// The order is the order of the mends: a row that waits for the store or
// for a move is not ended for what the disk shows meanwhile.
RowAdmission::Decision RowAdmission::Upload(const RowFacts& facts)
{
    const Decision around = AroundFolders(facts);
    if (around.verdict != Verdict::Send)
        return around;
    const bool queued = facts.rowid > 0;
    // A file under the name while the move away is not taken in was made
    // after it: not the row's file, whose record the move carries.
    if (queued && facts.movedAwayHere)
        return Waits(Reason::MovedAwayHere);
    if (facts.fileGone)
        return Ends(Reason::FileGone);
    if (facts.ignoredFull)
        return Ends(Reason::IgnoredName);
    if (queued && facts.noRecord)
        return {Verdict::Requeue, Reason::LeftFile};
    if (queued && facts.moveOntoBefore)
        return Waits(Reason::MoveOnto);
    if (queued && facts.moveAwayAfter)
        return Waits(Reason::MoveFrom);
    return {};
}

RowAdmission::Decision RowAdmission::FolderMove(const FolderMoveFacts& facts)
{
    if (facts.rowid <= 0)
        return {};
    if (!facts.storeRead)
        return Waits(Reason::StoreUnread);
    if (facts.changeBelowBefore)
        return Waits(Reason::ChangeBelowBefore);
    return {};
}

RowAdmission::Decision RowAdmission::InUse(const InUseFacts& facts)
{
    if (facts.conflictCopy) {
        if (facts.otherAddOpen)
            return Ends(Reason::ConflictAddOpen);
        if (facts.locked)
            return Waits(Reason::ConflictCopyLocked);
        return {};
    }
    if (facts.readFailed || facts.locked)
        return Waits(Reason::InUse);
    return {};
}

RowAdmission::Decision RowAdmission::TakesServiceFile(const ServiceFileFacts& facts)
{
    if (!facts.lookedUp)
        return Waits(Reason::ServiceUnread);
    // Nothing there: the service's answer settles the row.
    if (!facts.listed)
        return {};
    if (facts.knownVersion.isEmpty() || facts.serviceVersion != facts.knownVersion)
        return Ends(Reason::OtherVersion);
    if (facts.knownTime && *facts.knownTime != facts.serviceTime)
        return Ends(Reason::OtherFile);
    return {};
}

QString RowAdmission::WaitText(Reason reason)
{
    switch (reason) {
    case Reason::StoreUnread:
        return QStringLiteral("the store did not answer its checks, waits");
    case Reason::FolderMoveOnto:
        return QStringLiteral("waits for the folder's move that takes it there");
    case Reason::FolderLeavesName:
        return QStringLiteral("waits for the folder's move or deletion that leaves its name");
    case Reason::MovedAwayHere:
        return QStringLiteral("moved away here, waits for the move to be taken in");
    case Reason::MoveOnto:
        return QStringLiteral("waits for the move onto it");
    case Reason::MoveFrom:
        return QStringLiteral("its file moved away here since, waits for that move");
    case Reason::ChangeBelowBefore:
        return QStringLiteral("waits for the deletion or move below its old name queued before it");
    default:
        return {};
    }
}
