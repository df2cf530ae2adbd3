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

RowAdmission::Decision Asks(RowAdmission::Reason reason)
{
    return {RowAdmission::Verdict::Ask, reason};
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

RowAdmission::Decision RowAdmission::FoldersAndMoveAway(const RowFacts& facts)
{
    if (facts.rowid <= 0)
        return {};
    if (facts.folderMoveOnto)
        return Waits(Reason::FolderMoveOnto);
    if (facts.folderLeavesName)
        return Waits(Reason::FolderLeavesName);
    if (facts.movedAwayHere)
        return Waits(Reason::MovedAwayHere);
    return {};
}

// A folder's add whose commit may have landed - its answer never came, and
// the row still holds the journal key of that registration - may have made
// a folder there that another computer has moved since, with the replay of
// that move still to come here. So may an earlier add of the same folder
// that landed (a folder made here for a file in it has two add rows).
// Registered again first, the add would make the folder anew under its old
// name, empty, for good. It waits for the replay, which takes the row along
// with the folder, and goes under the name it has then.
RowAdmission::Decision RowAdmission::FolderAdd(const RowFacts& facts)
{
    const Decision around = AroundFolders(facts);
    if (around.verdict != Verdict::Send)
        return around;
    if (facts.rowid > 0 && (facts.keyHeld || facts.addLandedBefore))
        return Asks(Reason::MayHaveLanded);
    return {};
}

RowAdmission::Decision RowAdmission::FolderAddReplayed(const ReplayFacts& facts)
{
    if (!facts.caughtUp)
        return Waits(Reason::LandedUnreplayed);
    if (facts.renamed)
        return Waits(Reason::RenamedMeanwhile);
    return {};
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
    // Renamed here an instant ago, the file (or its folder) is gone before
    // the monitor reports the move that takes the row along: a row ended
    // now would leave its content unsent under the new name.
    if (facts.fileGone && queued && !facts.goneWaited)
        return Waits(Reason::GoneUnreported);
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
    if (facts.folderMoveOnto)
        return Waits(Reason::FolderMoveOnto);
    return {};
}

// A deletion goes only while the sync folder is there as mounted: one
// decided while the user was removing the whole folder (its files go before
// the folder itself) waits, and the folder made again cancels it - a row
// taken before that and driven after it ends; on a disk that is gone it
// waits for the disk. Then after the add queued before it has landed, then
// as a file move does: after the folders' moves around its name and a move
// here not taken in yet. A store that did not answer holds every row it
// read for.
RowAdmission::Decision RowAdmission::FileDeletion(const RowFacts& facts)
{
    const bool queued = facts.rowid > 0;
    if (queued && facts.rowEnded)
        return Ends(Reason::DeletionEnded);
    if (facts.syncFolderAway)
        return Waits(Reason::SyncFolderAway);
    if (!facts.storeRead)
        return Waits(Reason::StoreUnread);
    if (queued && facts.addOpenBefore)
        return Waits(Reason::AddBefore);
    const Decision around = FoldersAndMoveAway(facts);
    if (around.verdict != Verdict::Send)
        return around;
    if (queued && facts.moveOntoBefore)
        return Waits(Reason::MoveOnto);
    if (facts.hereAsRecorded)
        return Ends(Reason::HereAsRecorded);
    if (!facts.versionKept)
        return {};  // a row that never kept the version
    return Asks(Reason::ServiceFile);
}

RowAdmission::Decision RowAdmission::FileMove(const RowFacts& facts)
{
    if (!facts.storeRead)
        return Waits(Reason::StoreUnread);
    const Decision around = FoldersAndMoveAway(facts);
    if (around.verdict != Verdict::Send)
        return around;
    if (facts.rowid > 0 && facts.moveOntoOldName)
        return Waits(Reason::MoveOntoOldName);
    if (!facts.versionKept || facts.versionKeptNone)
        return {};  // a row that never kept the version
    return Asks(Reason::ServiceFile);
}

RowAdmission::Decision RowAdmission::FolderDeletion(const RowFacts& facts)
{
    if (facts.rowid > 0 && facts.rowEnded)
        return Ends(Reason::DeletionEnded);
    if (facts.syncFolderAway)
        return Waits(Reason::SyncFolderAway);
    if (!facts.storeRead)
        return Waits(Reason::StoreUnread);
    if (facts.rowid > 0 && facts.addOpenBefore)
        return Waits(Reason::AddBefore);
    const Decision around = FoldersAndMoveAway(facts);
    if (around.verdict != Verdict::Send)
        return around;
    return Asks(Reason::FolderThere);
}

// Absent: the service's answer to the row settles it. Listed in the version
// kept: the row takes away what this side knew. Any other file there stays.
RowAdmission::Decision RowAdmission::ServiceFile(const ServiceFacts& facts)
{
    switch (facts.there) {
    case There::Unread:
        return Waits(Reason::ServiceUnread);
    case There::Absent:
        return {};
    case There::Listed:
        break;
    }
    if (!facts.listedKept)
        return Ends(Reason::OtherVersionThere);
    // Versions begin again for a file that takes the name anew there (after
    // a move or a deletion of the one before): the time tells that file
    // from the one this side knew.
    return facts.otherTime ? Ends(Reason::OtherFile) : Decision{};
}

// A folder gone here goes there only while the service holds no file below
// it that this side never saw; a folder here again keeps the service's
// content, unless it is a new folder of this side's (its add open) with
// none of the service's files in it.
RowAdmission::Decision RowAdmission::FolderThere(const FolderFacts& facts)
{
    if (!facts.caughtUp)
        return Waits(Reason::JournalUnreplayed);
    if (facts.renamed)
        return Waits(Reason::MovedMeanwhile);
    // A fetch under way is told without the store.
    if (facts.downloadInto)
        return Waits(Reason::DownloadInto);
    if (!facts.storeRead)
        return Waits(Reason::StoreUnread);
    if (facts.folderHere)
        return facts.addOpen && !facts.holdsServiceFiles ? Decision{} : Ends(Reason::FolderHereAgain);
    if (!facts.knownFilesKept || facts.rowid == 0)
        return {};  // a row that never kept what it knew
    switch (facts.listing) {
    case Listing::Unasked:
        return Asks(Reason::FolderThere);
    case Listing::Unread:
        return Waits(Reason::FolderFilesUnread);
    case Listing::Read:
        break;
    }
    return facts.unknownFilesThere ? Ends(Reason::UnknownFilesThere) : Decision{};
}

RowAdmission::Decision RowAdmission::AddOver(const AddOverFacts& facts)
{
    if (facts.versionKnown)
        return {Verdict::Send, Reason::NothingInTheWay};  // it goes as an edit of that version
    // The bound ends only a wait for a file on its way, never the look that
    // finds a file of the service's.
    if (facts.incoming)
        return facts.waitedEnough ? Decision{Verdict::Send, Reason::ServiceFileLate} : Waits(Reason::ServiceFileComing);
    if (!facts.looked)
        return Asks(Reason::AddOverLook);
    switch (facts.there) {
    case There::Absent:
        return {Verdict::Send, Reason::NothingInTheWay};
    case There::Unread:
        return Waits(Reason::AddOverUnasked);
    case There::Listed:
        break;
    }
    return facts.sameAsHere ? Decision{Verdict::Send, Reason::NothingInTheWay} : Waits(Reason::ServiceFileHeld);
}

RowAdmission::Decision RowAdmission::BeforeCommit(const CommitFacts& facts)
{
    switch (facts.there) {
    case There::Unread:
        return Waits(Reason::CommitLookFailed);
    case There::Absent:
        return {};
    case There::Listed:
        break;
    }
    if (facts.row == Committing::Add)
        return facts.ownFile ? Decision{} : Waits(Reason::LandedBeforeCommit);
    return facts.listedKept && !facts.otherTime ? Decision{} : Ends(Reason::ChangedBeforeCommit);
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

// The order is the order of the mends. A record carried here by a folder's
// move still to reach the service waits for it, whatever the record holds:
// until the service has the move, its file under the new name is another
// one, or none. A record gone ends the row: a move taken in took the record
// along (and the row with it) while the row waited.
RowAdmission::Decision RowAdmission::Download(const DownloadFacts& facts)
{
    if (!facts.storeRead)
        return Waits(Reason::StoreUnread);
    if (facts.recorded && facts.folderMoveOnto)
        return Waits(Reason::FolderMoveOnto);
    if (!facts.recorded || !facts.keyValid)
        return Ends(Reason::NoRecord);
    if (facts.outside)
        return Ends(Reason::Outside);
    if (facts.hereUnread)
        return Waits(Reason::HereUnread);
    if (facts.wasInUse)
        return Waits(Reason::WasInUse);
    switch (facts.check) {
    case Check::Unasked:
        return Asks(Reason::FileCheck);
    case Check::Unanswered:
        return Waits(Reason::ServiceUnread);
    case Check::Refused:
        return Waits(Reason::RefusalTaken);
    case Check::Answered:
        break;
    }
    return facts.unchangedHere ? Ends(Reason::UnchangedHere) : Decision{};
}

// Moved away here, the move not taken in yet, nothing under the name: the
// move takes the record along, so a file put under the old name now would
// have none, and the record moved would claim the new name holds the
// service's content. The row waits; once the move is taken in it finds no
// record and ends, and the move itself finds the service's newer version
// and fetches it. A file under the name is placed by the safe replace.
//
// The folder missing: moved away here, the move not taken in yet, it is not
// made again under its old name (the move takes the row along once taken
// in); a row the move took along meanwhile makes nothing. A folder the store
// records was moved or removed by the user, whose report may still be on its
// way: made again at once, the old name would come back beside the folder
// renamed. A fetch without a row leaves the file to a download row, which
// waits for the report up to RemovedFolderWaitLimit times. Otherwise the
// folders are made and the file placed on the next attempt; a folder that
// could not be made ends the row. A stop of the engine meanwhile, or a
// service that could not be asked for a folder (a failure that may pass),
// ends nothing: the record, written before the row, would otherwise claim
// the file the service has, and a rescan would take its absence here for a
// deletion.
RowAdmission::Decision RowAdmission::Placing(const PlacingFacts& facts)
{
    if (facts.movedAwayHere && !facts.fileHere)
        return Waits(Reason::MovedAwayHere);
    switch (facts.unplaced) {
    case Unplaced::No:
        return {};
    case Unplaced::InUse:
        return Waits(Reason::InUse);
    case Unplaced::Other:
        return Waits(Reason::NotPlaced);
    case Unplaced::NoParent:
        break;
    }
    if (facts.parentMovedAway)
        return Waits(Reason::FolderMovedAway);
    if (facts.rowEnded)
        return Ends(Reason::RowEnded);
    if (facts.folderGoneRecorded && facts.withoutRow)
        return Waits(Reason::FolderGoneLeft);
    if (facts.folderGoneRecorded && !facts.waitedEnough)
        return Waits(Reason::FolderGoneHere);
    switch (facts.parent) {
    case Parent::Unmade:
        return Asks(Reason::MakeParent);
    case Parent::Here:
        break;
    case Parent::NotHere:
        if (!facts.running)
            return Waits(Reason::Stopping);
        return facts.serviceUnread ? Waits(Reason::ServiceUnread) : Ends(Reason::ParentUnmade);
    }
    return facts.running ? Waits(Reason::ParentMade) : Waits(Reason::Stopping);
}

QString RowAdmission::DownloadText(Reason reason)
{
    switch (reason) {
    case Reason::FolderMoveOnto:
        return QStringLiteral("waits for the move of its folder here");
    case Reason::MovedAwayHere:
        return QStringLiteral("moved here, waits");
    case Reason::InUse:
        return QStringLiteral("in use");
    case Reason::NotPlaced:
        return QStringLiteral("not moved");
    case Reason::FolderMovedAway:
        return QStringLiteral("folder moved here, waits");
    case Reason::RowEnded:
        return QStringLiteral("row ended, folder not made");
    case Reason::FolderGoneLeft:
        return QStringLiteral("its folder went here, left to a download row");
    case Reason::FolderGoneHere:
        return QStringLiteral("its folder went here, waits for the report of it");
    default:
        return {};
    }
}

QString RowAdmission::WaitText(Reason reason)
{
    switch (reason) {
    case Reason::StoreUnread:
        return QStringLiteral("the store did not answer its checks, waits");
    case Reason::SyncFolderAway:
        return QStringLiteral("the sync folder is not there, waits (made again, it cancels the deletion)");
    case Reason::FolderMoveOnto:
        return QStringLiteral("waits for the folder's move that takes it there");
    case Reason::FolderLeavesName:
        return QStringLiteral("waits for the folder's move or deletion that leaves its name");
    case Reason::MovedAwayHere:
        return QStringLiteral("moved away here, waits for the move to be taken in");
    case Reason::GoneUnreported:
        return QStringLiteral("its file is gone, waits once for the report of a move");
    case Reason::MoveOnto:
        return QStringLiteral("waits for the move onto it");
    case Reason::MoveFrom:
        return QStringLiteral("its file moved away here since, waits for that move");
    case Reason::ChangeBelowBefore:
        return QStringLiteral("waits for the deletion or move below its old name queued before it");
    case Reason::LandedUnreplayed:
        return QStringLiteral("its commit may have landed, waits for the journal");
    case Reason::RenamedMeanwhile:
        return QStringLiteral("refused under names the row no longer has, goes again");
    case Reason::ServiceFileComing:
        return QStringLiteral("the service's file of the name is on its way here, waits");
    case Reason::ServiceFileLate:
        return QStringLiteral("the service's file of the name has not come here in time, goes on");
    case Reason::AddOverUnasked:
        return QStringLiteral("the service not asked for a file of the name, waits");
    case Reason::ServiceFileHeld:
        return QStringLiteral("the service holds a file of the name, fetched first, waits");
    case Reason::LandedBeforeCommit:
        return QStringLiteral(
            "another file of the name landed there before the commit, not committed: fetched first, registered again");
    case Reason::CommitLookFailed:
        return QStringLiteral("the service not asked for a file of the name before the commit, not committed, waits");
    default:
        return {};
    }
}

QString RowAdmission::CheckText(Reason reason)
{
    switch (reason) {
    case Reason::AddBefore:
        return QStringLiteral("CheckDeletion:waits for the add before it");
    case Reason::DeletionEnded:
        return QStringLiteral("CheckDeletion:its row was ended meanwhile, not sent");
    case Reason::HereAsRecorded:
        return QStringLiteral("CheckDeletion:the file is here again as the service has it, not deleted");
    case Reason::MoveOntoOldName:
        return QStringLiteral("CheckFileMove:waits for the move onto its old name");
    case Reason::JournalUnreplayed:
        return QStringLiteral("CheckDeletion:journal not replayed yet, waits");
    case Reason::MovedMeanwhile:
        return QStringLiteral("CheckDeletion:the folder moved there meanwhile, goes again under its new name");
    case Reason::DownloadInto:
        return QStringLiteral("CheckDeletion:waits for the download into it");
    case Reason::FolderHereAgain:
        return QStringLiteral("CheckDeletion:the folder is here again with the service's content, kept");
    case Reason::FolderFilesUnread:
        return QStringLiteral("CheckDeletion:the service's folder cannot be read, waits");
    case Reason::UnknownFilesThere:
        return QStringLiteral("CheckDeletion:the service holds files below the folder never seen here, kept");
    default:
        return {};
    }
}
