// The admission of a request row (an upload, a folder's add or move, a
// deletion, a file's move): one row of the table per mend its guards carry,
// and the order between them where two facts meet.

#include "sync/engine/admission/RowAdmission.h"
#include "tests/support/CaseRow.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using Facts = RowAdmission::RowFacts;
using InUseFacts = RowAdmission::InUseFacts;
using Decision = RowAdmission::Decision;
using Reason = RowAdmission::Reason;
using Verdict = RowAdmission::Verdict;

// The default Decision, expected where a row goes on. The AddOver cases further down expect an
// explicit Send with a named Reason instead.
constexpr Decision kSend{};

// Builds an expected wait. The Reason names the guard that held the row.
Decision Wait(Reason reason)
{
    return {Verdict::Wait, reason};
}

// Builds an expected end, with the Reason of the guard that ended the row.
Decision End(Reason reason)
{
    return {Verdict::End, reason};
}

// A case is a description, a setter applied in the test body to a fresh QueuedRow, and the
// expected Decision. The upload and folder-add tables share this shape.
struct UploadCase {
    const char* mend;
    std::function<void(Facts&)> set;
    Decision expected;
};

// Lets gtest print a case by its description.
std::ostream& operator<<(std::ostream& out, const UploadCase& row)
{
    return out << row.mend;
}

// A queued row of a recorded file that is here and nothing waits for.
Facts QueuedRow()
{
    Facts facts;
    facts.rowid = 7;
    return facts;
}

// One test per UploadCase, judged by Upload.
class UploadAdmissionTest : public testing::TestWithParam<UploadCase> {};

TEST_P(UploadAdmissionTest, Decides)
{
    // The setter edits a fresh copy on each run, so no case carries facts into the next.
    Facts facts = QueuedRow();
    GetParam().set(facts);
    // Streams the case's description with any failure.
    EXPECT_EQ(RowAdmission::Upload(facts), GetParam().expected) << GetParam().mend;
}

// Single-fact rows come first, then pairs that pin the order: an ignored name before the store; a
// folder's move onto the names before a missing record; moved away here before gone; gone before a
// missing record; a missing record before a move onto the path.
const UploadCase kUploadCases[] = {
    {"a recorded file here with nothing open around it goes", [](Facts&) {}, kSend},
    {"a name never synced ends", [](Facts& f) { f.ignoredName = true; }, End(Reason::IgnoredName)},
    {"a full path never synced ends", [](Facts& f) { f.ignoredFull = true; }, End(Reason::IgnoredName)},
    {"an unanswered store reads as a wait", [](Facts& f) { f.storeRead = false; }, Wait(Reason::StoreUnread)},
    {"a folder's move onto its names, open: sent first it would make the folder anew",
     [](Facts& f) { f.folderMoveOnto = true; }, Wait(Reason::FolderMoveOnto)},
    {"a folder's move or deletion away from its names, queued before: the row names a new item",
     [](Facts& f) { f.folderLeavesName = true; }, Wait(Reason::FolderLeavesName)},
    {"moved away here, not taken in: the file under the name is a later one",
     [](Facts& f) { f.movedAwayHere = true; }, Wait(Reason::MovedAwayHere)},
    {"the file is gone: the row waits once for the report of a move that took it along",
     [](Facts& f) { f.fileGone = true; }, Wait(Reason::GoneUnreported)},
    {"the file is still gone after that wait: the row ends (its record goes the way of a removal)",
     [](Facts& f) {
         // goneWaited marks the one wait as spent. fileGone alone gives Wait(GoneUnreported); with
         // goneWaited as well it gives End(FileGone).
         f.fileGone = true;
         f.goneWaited = true;
     },
     End(Reason::FileGone)},
    {"no record at its path: its file left, the one now there is added anew",
     [](Facts& f) { f.noRecord = true; }, Decision{Verdict::Requeue, Reason::LeftFile}},
    {"a move onto its path queued before it, open: the service holds the moved item under its old name",
     [](Facts& f) { f.moveOntoBefore = true; }, Wait(Reason::MoveOnto)},
    {"its file moved away since, that move open: sent first its version would pass to the move",
     [](Facts& f) { f.moveAwayAfter = true; }, Wait(Reason::MoveFrom)},
    // Where two facts meet, the earlier mend holds.
    {"an ignored name ends before the store is asked",
     [](Facts& f) {
         // The ignored name is judged before the store, so it ends the row even when the store did
         // not answer.
         f.ignoredName = true;
         f.storeRead = false;
     },
     End(Reason::IgnoredName)},
    {"a file gone under a name moved away waits for the move, which carries its record",
     [](Facts& f) {
         // The name moved away here outranks the gone file, so the row waits for the move instead
         // of ending.
         f.movedAwayHere = true;
         f.fileGone = true;
     },
     Wait(Reason::MovedAwayHere)},
    {"a folder's move onto it is waited for before a missing record ends the row",
     [](Facts& f) {
         f.folderMoveOnto = true;
         f.noRecord = true;
     },
     Wait(Reason::FolderMoveOnto)},
    {"a file gone waits before its missing record requeues it",
     [](Facts& f) {
         // The gone file's one wait comes before the requeue that a missing record would bring.
         f.fileGone = true;
         f.noRecord = true;
     },
     Wait(Reason::GoneUnreported)},
    {"a missing record requeues before a move onto it is waited for",
     [](Facts& f) {
         // The Requeue for a missing record outranks the wait for a move onto the path.
         f.noRecord = true;
         f.moveOntoBefore = true;
     },
     Decision{Verdict::Requeue, Reason::LeftFile}},
    // A row not in the store yet has nothing queued around it.
    {"a row without a rowid is not held by what is queued or in flight",
     [](Facts& f) {
         // With rowid 0, every queue fact set and even the store unread, the row still goes. These
         // guards apply only to a row with a rowid.
         f.rowid = 0;
         f.storeRead = false;
         f.folderMoveOnto = true;
         f.folderLeavesName = true;
         f.movedAwayHere = true;
         f.noRecord = true;
         f.moveOntoBefore = true;
         f.moveAwayAfter = true;
     },
     kSend},
    {"a row without a rowid still ends for a gone file",
     [](Facts& f) {
         // Without a rowid a gone file ends at once, with goneWaited unset. The one-round wait
         // applies only to a stored row.
         f.rowid = 0;
         f.fileGone = true;
     },
     End(Reason::FileGone)},
};

// Instantiates the upload cases under the prefix Mends.
INSTANTIATE_TEST_SUITE_P(Mends, UploadAdmissionTest, testing::ValuesIn(kUploadCases));

// A folder's add waits for the folders' moves around its name as an upload
// does; what holds an upload's file does not hold it.
class FolderAddAdmissionTest : public testing::TestWithParam<UploadCase> {};

TEST_P(FolderAddAdmissionTest, Decides)
{
    // FolderAdd is judged on the same QueuedRow and setters as an upload.
    Facts facts = QueuedRow();
    GetParam().set(facts);
    EXPECT_EQ(RowAdmission::FolderAdd(facts), GetParam().expected) << GetParam().mend;
}

// The folder-add guards run in this order: the ignored name, the store, the folders' moves, then
// the journal's Ask for keyHeld or addLandedBefore.
const UploadCase kFolderAddCases[] = {
    {"a folder's add with nothing open around it goes", [](Facts&) {}, kSend},
    {"an ignored name ends", [](Facts& f) { f.ignoredName = true; }, End(Reason::IgnoredName)},
    {"an unanswered store reads as a wait", [](Facts& f) { f.storeRead = false; }, Wait(Reason::StoreUnread)},
    {"a folder's move onto its names, open: sent first it would make the folder anew, empty",
     [](Facts& f) { f.folderMoveOnto = true; }, Wait(Reason::FolderMoveOnto)},
    {"a folder's move or deletion away from its name, queued before: the add names a new folder",
     [](Facts& f) { f.folderLeavesName = true; }, Wait(Reason::FolderLeavesName)},
    {"a file's facts do not hold a folder's add",
     [](Facts& f) {
         // All five file facts set together still give kSend, since none of them holds FolderAdd.
         f.movedAwayHere = true;
         f.fileGone = true;
         f.noRecord = true;
         f.moveOntoBefore = true;
         f.moveAwayAfter = true;
     },
     kSend},
    {"a row without a rowid is not held by what is queued",
     [](Facts& f) {
         // rowid 0 lifts the store, folder-move and journal guards alike. keyHeld and
         // addLandedBefore no longer Ask.
         f.rowid = 0;
         f.storeRead = false;
         f.folderMoveOnto = true;
         f.keyHeld = true;
         f.addLandedBefore = true;
     },
     kSend},
    {"its key held, its commit unanswered: it may have landed, the journal's replay decides",
     [](Facts& f) { f.keyHeld = true; }, Decision{Verdict::Ask, Reason::MayHaveLanded}},
    {"an add of the folder before it landed: the journal's replay decides",
     [](Facts& f) { f.addLandedBefore = true; }, Decision{Verdict::Ask, Reason::MayHaveLanded}},
    {"a folder's move onto it is waited for before the journal",
     [](Facts& f) {
         // folderMoveOnto outranks keyHeld, so the move is waited for before the journal is
         // consulted.
         f.keyHeld = true;
         f.folderMoveOnto = true;
     },
     Wait(Reason::FolderMoveOnto)},
    {"an ignored name ends before the journal is waited for",
     [](Facts& f) {
         // ignoredName outranks addLandedBefore, so the row ends without asking the journal.
         f.ignoredName = true;
         f.addLandedBefore = true;
     },
     End(Reason::IgnoredName)},
};

// Instantiates the folder-add cases under the prefix Mends.
INSTANTIATE_TEST_SUITE_P(Mends, FolderAddAdmissionTest, testing::ValuesIn(kFolderAddCases));

// FolderMoveFacts is built positionally in the table, in the order its comment gives. Reordering
// its fields would change what every case says.
struct FolderMoveCase {
    const char* mend;
    RowAdmission::FolderMoveFacts facts;
    Decision expected;
};

// Lets gtest print a case by its description.
std::ostream& operator<<(std::ostream& out, const FolderMoveCase& row)
{
    return out << row.mend;
}

class FolderMoveAdmissionTest : public testing::TestWithParam<FolderMoveCase> {};

TEST_P(FolderMoveAdmissionTest, Decides)
{
    // FolderMove is judged from the positional facts alone.
    EXPECT_EQ(RowAdmission::FolderMove(GetParam().facts), GetParam().expected) << GetParam().mend;
}

// FolderMoveFacts: rowid, storeRead, changeBelowBefore, folderMoveOnto.
const FolderMoveCase kFolderMoveCases[] = {
    {"a folder's move with nothing open below its old name goes", {7, true, false, false}, kSend},
    {"a deletion or move below its old name queued before it, open: sent after the move it would find nothing",
     {7, true, true, false}, Wait(Reason::ChangeBelowBefore)},
    {"a folder's move onto its old name queued before it, open: sent first it moves nothing and the folder is "
     "made anew",
     {7, true, false, true}, Wait(Reason::FolderMoveOnto)},
    {"both: the change below is waited for first", {7, true, true, true}, Wait(Reason::ChangeBelowBefore)},
    {"an unanswered store reads as a wait", {7, false, false, false}, Wait(Reason::StoreUnread)},
    {"a move without a rowid has nothing queued before it", {0, false, true, true}, kSend},
};

// In the table above, {7, true, true, true} shows the change below waited for before the folder's
// move onto the old name. {0, false, true, true} shows that rowid 0 lifts all three guards, the
// store included.
INSTANTIATE_TEST_SUITE_P(Mends, FolderMoveAdmissionTest, testing::ValuesIn(kFolderMoveCases));

using ReplayFacts = RowAdmission::ReplayFacts;

// Judges FolderAddReplayed: an add that may have landed, decided once the journal's replay is
// known.
class FolderAddReplayedTest : public testing::TestWithParam<CaseRow<ReplayFacts, Decision>> {};

TEST_P(FolderAddReplayedTest, Decides)
{
    // The facts are caughtUp and renamed, taken positionally.
    EXPECT_EQ(RowAdmission::FolderAddReplayed(GetParam().facts), GetParam().answer);
}

// ReplayFacts: caughtUp, renamed.
const CaseRow<ReplayFacts, Decision> kFolderAddReplayedCases[] = {
    {"replayed past it, under the same names: it goes", {true, false}, kSend},
    {"the journal not replayed past it: waits", {false, false}, Wait(Reason::LandedUnreplayed)},
    {"the replay took it along with a folder moved there: goes again under the new names", {true, true},
     Wait(Reason::RenamedMeanwhile)},
    {"a rename read before the replay says nothing: the journal is waited for", {false, true},
     Wait(Reason::LandedUnreplayed)},
};

// In the table above, caughtUp false waits whatever renamed says: {false, true} gives
// LandedUnreplayed, not RenamedMeanwhile.
INSTANTIATE_TEST_SUITE_P(Mends, FolderAddReplayedTest, testing::ValuesIn(kFolderAddReplayedCases));

// InUseFacts are built positionally: conflictCopy, otherAddOpen, readFailed, locked.
struct InUseCase {
    const char* mend;
    InUseFacts facts;
    Decision expected;
};

std::ostream& operator<<(std::ostream& out, const InUseCase& row)
{
    return out << row.mend;
}

class InUseAdmissionTest : public testing::TestWithParam<InUseCase> {};

TEST_P(InUseAdmissionTest, Decides)
{
    // InUse is judged from those four facts alone.
    EXPECT_EQ(RowAdmission::InUse(GetParam().facts), GetParam().expected) << GetParam().mend;
}

// InUseFacts: conflictCopy, otherAddOpen, readFailed, locked.
const InUseCase kInUseCases[] = {
    {"a readable file not in use goes", {false, false, false, false}, kSend},
    {"a file that cannot be read waits, marked in use", {false, false, true, false}, Wait(Reason::InUse)},
    {"a file in use waits, marked in use", {false, false, false, true}, Wait(Reason::InUse)},
    {"a conflict copy's name with another add open ends: that add sends it",
     {true, true, false, false}, End(Reason::ConflictAddOpen)},
    {"a conflict copy in use waits", {true, false, false, true}, Wait(Reason::ConflictCopyLocked)},
    {"a conflict copy whose facts could not be read goes: the copy was made here",
     {true, false, true, false}, kSend},
};

// In the table above, a failed read waits for a plain file but lets a conflict copy go ({true,
// false, true, false}). Locked holds both, with different Reasons.
INSTANTIATE_TEST_SUITE_P(Mends, InUseAdmissionTest, testing::ValuesIn(kInUseCases));


}  // namespace

namespace {

using Row = CaseRow<Facts, Decision>;

// The Ask decided by the service's file. It is expected where a version was kept and nothing
// queued holds the row.
constexpr Decision kAskService{Verdict::Ask, Reason::ServiceFile};

// A queued file's deletion or move that kept the version it knew, with
// nothing open around it: the service's file decides.
Facts QueuedRemoval()
{
    // rowid 9 stands for any stored row. versionKept true makes a bare deletion or move Ask the
    // service. The folder-deletion cases start from these facts too.
    Facts facts;
    facts.rowid = 9;
    facts.versionKept = true;
    return facts;
}

// QueuedRemoval with the case's change applied on top.
template <typename Change>
Facts Removal(Change change)
{
    return Changed(QueuedRemoval(), change);
}

class FileDeletionAdmissionTest : public testing::TestWithParam<Row> {};

TEST_P(FileDeletionAdmissionTest, Decides)
{
    // FileDeletion is judged from the facts alone.
    EXPECT_EQ(RowAdmission::FileDeletion(GetParam().facts), GetParam().answer);
}

// Deletion guards in order: the sync folder and an ended row, then the store, an add before, a
// folder's move onto the name, one leaving it, moved away here, a move onto the name, the file
// here again, and last the kept version.
const Row kFileDeletionCases[] = {
    {"a deletion that kept its version asks the service", QueuedRemoval(), kAskService},
    {"a deletion that kept no version goes: nothing to compare", Removal([](Facts& f) { f.versionKept = false; }),
     kSend},
    {"a deletion that kept none as its version asks the service: any file there is another",
     Removal([](Facts& f) { f.versionKeptNone = true; }), kAskService},
    {"the sync folder not there as mounted: removed by the user, the folder made again cancels it",
     Removal([](Facts& f) { f.syncFolderAway = true; }), Wait(Reason::SyncFolderAway)},
    {"... whatever else would send it", Removal([](Facts& f) {
         // syncFolderAway holds even where versionKept false would otherwise send.
         f.syncFolderAway = true;
         f.versionKept = false;
     }),
     Wait(Reason::SyncFolderAway)},
    {"its row ended since it was taken (the sync folder made again cancelled it): never sent",
     Removal([](Facts& f) {
         // rowEnded ends the row even with no version kept, so a cancelled deletion is never sent.
         f.rowEnded = true;
         f.versionKept = false;
     }),
     End(Reason::DeletionEnded)},
    {"an unanswered store reads as a wait", Removal([](Facts& f) { f.storeRead = false; }),
     Wait(Reason::StoreUnread)},
    {"an add queued before it, open: the deletion goes after the add landed",
     Removal([](Facts& f) { f.addOpenBefore = true; }), Wait(Reason::AddBefore)},
    {"a folder's move onto its name queued before it: sent first it would find nothing there",
     Removal([](Facts& f) { f.folderMoveOnto = true; }), Wait(Reason::FolderMoveOnto)},
    {"a folder's move or deletion away from its name queued before it: the row names a new item",
     Removal([](Facts& f) { f.folderLeavesName = true; }), Wait(Reason::FolderLeavesName)},
    {"moved away here, not taken in: the move carries its record",
     Removal([](Facts& f) { f.movedAwayHere = true; }), Wait(Reason::MovedAwayHere)},
    {"a file's move onto its name queued before it, open: the service holds that file elsewhere",
     Removal([](Facts& f) { f.moveOntoBefore = true; }), Wait(Reason::MoveOnto)},
    {"the file is here again as its record says: not deleted",
     Removal([](Facts& f) { f.hereAsRecorded = true; }), End(Reason::HereAsRecorded)},
    {"a file here again ends the row without a version kept too", Removal([](Facts& f) {
         // hereAsRecorded ends the row whether or not a version was kept.
         f.hereAsRecorded = true;
         f.versionKept = false;
     }),
     End(Reason::HereAsRecorded)},
    // Where two facts meet, the earlier mend holds.
    {"the store unanswered holds before an add before it", Removal([](Facts& f) {
         f.storeRead = false;
         f.addOpenBefore = true;
     }),
     Wait(Reason::StoreUnread)},
    {"the add before it is waited for before a folder's move onto it", Removal([](Facts& f) {
         f.addOpenBefore = true;
         f.folderMoveOnto = true;
     }),
     Wait(Reason::AddBefore)},
    {"a folder's move onto it is waited for before one that leaves its name", Removal([](Facts& f) {
         f.folderMoveOnto = true;
         f.folderLeavesName = true;
     }),
     Wait(Reason::FolderMoveOnto)},
    {"a folder's move away is waited for before the move here is taken in", Removal([](Facts& f) {
         f.folderLeavesName = true;
         f.movedAwayHere = true;
     }),
     Wait(Reason::FolderLeavesName)},
    {"a move here not taken in is waited for before a move onto it", Removal([](Facts& f) {
         f.movedAwayHere = true;
         f.moveOntoBefore = true;
     }),
     Wait(Reason::MovedAwayHere)},
    {"a move onto it is waited for before the file here ends the row", Removal([](Facts& f) {
         f.moveOntoBefore = true;
         f.hereAsRecorded = true;
     }),
     Wait(Reason::MoveOnto)},
    {"an add before it is waited for before the file here ends the row", Removal([](Facts& f) {
         f.addOpenBefore = true;
         f.hereAsRecorded = true;
     }),
     Wait(Reason::AddBefore)},
    {"a row not in the store is held by nothing queued or in flight", Removal([](Facts& f) {
         // rowid 0 lifts every queue guard, yet versionKept still asks the service. The service's
         // check is not a guard on the queue.
         f.rowid = 0;
         f.addOpenBefore = true;
         f.folderMoveOnto = true;
         f.folderLeavesName = true;
         f.movedAwayHere = true;
         f.moveOntoBefore = true;
     }),
     kAskService},
    {"a row not in the store still ends for a file here again", Removal([](Facts& f) {
         // rowid 0 still ends the row for hereAsRecorded, a fact of the file itself rather than of
         // the queue.
         f.rowid = 0;
         f.hereAsRecorded = true;
     }),
     End(Reason::HereAsRecorded)},
};

// Instantiates the file-deletion cases under the prefix Mends.
INSTANTIATE_TEST_SUITE_P(Mends, FileDeletionAdmissionTest, testing::ValuesIn(kFileDeletionCases));

class FileMoveAdmissionTest : public testing::TestWithParam<Row> {};

TEST_P(FileMoveAdmissionTest, Decides)
{
    // FileMove reads the same Facts as a deletion but not all of its guards.
    EXPECT_EQ(RowAdmission::FileMove(GetParam().facts), GetParam().answer);
}

// Compared with a deletion: versionKeptNone goes instead of asking, moveOntoOldName stands where
// moveOntoBefore did, and the add before and the file here have no effect.
const Row kFileMoveCases[] = {
    {"a move that kept its version asks the service under its old name", QueuedRemoval(), kAskService},
    {"a move that kept no version goes", Removal([](Facts& f) { f.versionKept = false; }), kSend},
    {"a move that kept none as its version goes: it moves whatever is there",
     Removal([](Facts& f) { f.versionKeptNone = true; }), kSend},
    {"an unanswered store reads as a wait", Removal([](Facts& f) { f.storeRead = false; }),
     Wait(Reason::StoreUnread)},
    {"a folder's move onto its names queued before it", Removal([](Facts& f) { f.folderMoveOnto = true; }),
     Wait(Reason::FolderMoveOnto)},
    {"a folder's move or deletion away from its names queued before it",
     Removal([](Facts& f) { f.folderLeavesName = true; }), Wait(Reason::FolderLeavesName)},
    {"moved away here, not taken in", Removal([](Facts& f) { f.movedAwayHere = true; }),
     Wait(Reason::MovedAwayHere)},
    {"a file's move onto its old name queued before it, open: the service has another file there",
     Removal([](Facts& f) { f.moveOntoOldName = true; }), Wait(Reason::MoveOntoOldName)},
    {"what holds a deletion does not hold a move", Removal([](Facts& f) {
         // Three facts that would hold a deletion leave a move at Ask(ServiceFile).
         f.addOpenBefore = true;
         f.moveOntoBefore = true;
         f.hereAsRecorded = true;
     }),
     kAskService},
    // Where two facts meet, the earlier mend holds.
    {"a move here not taken in is waited for before the move onto its old name", Removal([](Facts& f) {
         // The order here is folderMoveOnto, then movedAwayHere, then moveOntoOldName.
         f.movedAwayHere = true;
         f.moveOntoOldName = true;
     }),
     Wait(Reason::MovedAwayHere)},
    {"a folder's move onto it is waited for before a move here not taken in", Removal([](Facts& f) {
         f.folderMoveOnto = true;
         f.movedAwayHere = true;
     }),
     Wait(Reason::FolderMoveOnto)},
    {"a move onto its old name is waited for even without a version kept", Removal([](Facts& f) {
         // moveOntoOldName waits even with versionKept false, which alone would send.
         f.moveOntoOldName = true;
         f.versionKept = false;
     }),
     Wait(Reason::MoveOntoOldName)},
    {"a row not in the store is held by nothing queued or in flight", Removal([](Facts& f) {
         // rowid 0 lifts these three guards, leaving the Ask from versionKept.
         f.rowid = 0;
         f.folderMoveOnto = true;
         f.movedAwayHere = true;
         f.moveOntoOldName = true;
     }),
     kAskService},
};

// Instantiates the file-move cases under the prefix Mends.
INSTANTIATE_TEST_SUITE_P(Mends, FileMoveAdmissionTest, testing::ValuesIn(kFileMoveCases));

using ServiceRow = CaseRow<RowAdmission::ServiceFacts, Decision>;
using There = RowAdmission::There;

class ServiceFileAdmissionTest : public testing::TestWithParam<ServiceRow> {};

TEST_P(ServiceFileAdmissionTest, Decides)
{
    // ServiceFile judges the service's answer to that Ask.
    EXPECT_EQ(RowAdmission::ServiceFile(GetParam().facts), GetParam().answer);
}

// ServiceFacts: there, listedKept, otherTime.
const ServiceRow kServiceFileCases[] = {
    {"nothing there: the service's answer settles the row", {There::Absent, false, false}, kSend},
    {"the version kept there: it goes", {There::Listed, true, false}, kSend},
    {"another version there: kept, fetched here again, the row ends", {There::Listed, false, false},
     End(Reason::OtherVersionThere)},
    {"another version there, of another time too: the version tells first", {There::Listed, false, true},
     End(Reason::OtherVersionThere)},
    {"the version kept, of another time: a file that took the name since (versions begin again), kept",
     {There::Listed, true, true}, End(Reason::OtherFile)},
    {"the service not asked: waits, tried again as any failed exchange", {There::Unread, true, false},
     Wait(Reason::ServiceUnread)},
};

// In the table above the version is judged before the time. {Listed, false, true} ends with
// OtherVersionThere; only {Listed, true, true} gives OtherFile.
INSTANTIATE_TEST_SUITE_P(Mends, ServiceFileAdmissionTest, testing::ValuesIn(kServiceFileCases));

class FolderDeletionAdmissionTest : public testing::TestWithParam<Row> {};

TEST_P(FolderDeletionAdmissionTest, Decides)
{
    // FolderDeletion reuses the removal Facts and QueuedRemoval.
    EXPECT_EQ(RowAdmission::FolderDeletion(GetParam().facts), GetParam().answer);
}

// The same Ask is FolderDeletion's answer when nothing holds the row, and FolderThere's answer for
// a noted folder gone here.
constexpr Decision kAskFolder{Verdict::Ask, Reason::FolderThere};

// versionKept plays no part for a folder: the file-facts case sets it false and still asks.
const Row kFolderDeletionCases[] = {
    {"nothing queued around it: the journal, the disk and the service decide", QueuedRemoval(), kAskFolder},
    {"the sync folder not there as mounted", Removal([](Facts& f) { f.syncFolderAway = true; }),
     Wait(Reason::SyncFolderAway)},
    {"its row ended since it was taken", Removal([](Facts& f) { f.rowEnded = true; }), End(Reason::DeletionEnded)},
    {"an unanswered store reads as a wait", Removal([](Facts& f) { f.storeRead = false; }),
     Wait(Reason::StoreUnread)},
    {"the folder's add queued before it, open", Removal([](Facts& f) { f.addOpenBefore = true; }),
     Wait(Reason::AddBefore)},
    {"a folder's move onto its name queued before it", Removal([](Facts& f) { f.folderMoveOnto = true; }),
     Wait(Reason::FolderMoveOnto)},
    {"a folder's move or deletion away from its name queued before it",
     Removal([](Facts& f) { f.folderLeavesName = true; }), Wait(Reason::FolderLeavesName)},
    {"moved away here, not taken in", Removal([](Facts& f) { f.movedAwayHere = true; }),
     Wait(Reason::MovedAwayHere)},
    {"a file's facts do not hold a folder's deletion", Removal([](Facts& f) {
         f.moveOntoBefore = true;
         f.hereAsRecorded = true;
         f.moveOntoOldName = true;
         f.versionKept = false;
     }),
     kAskFolder},
    {"the add before it is waited for before a folder's move around it", Removal([](Facts& f) {
         // An add before is judged before a folder's move or deletion around the name.
         f.addOpenBefore = true;
         f.folderLeavesName = true;
     }),
     Wait(Reason::AddBefore)},
    {"a row not in the store is held by nothing queued", Removal([](Facts& f) {
         // rowid 0 lifts the add and folder-move guards, and the Ask remains.
         f.rowid = 0;
         f.addOpenBefore = true;
         f.folderMoveOnto = true;
     }),
     kAskFolder},
};

// Instantiates the folder-deletion cases under the prefix Mends.
INSTANTIATE_TEST_SUITE_P(Mends, FolderDeletionAdmissionTest, testing::ValuesIn(kFolderDeletionCases));

using FolderFacts = RowAdmission::FolderFacts;
using FolderRow = CaseRow<FolderFacts, Decision>;
using Listing = RowAdmission::Listing;

// A queued folder's deletion, the journal replayed past it, the folder gone
// here, its row with a note of the files it knew there.
FolderFacts GoneFolder()
{
    // rowid 9 and knownFilesKept are set. The other defaults stand for the journal replayed, the
    // store read and the folder gone here, as the cases setting caughtUp, storeRead or folderHere
    // show.
    FolderFacts facts;
    facts.rowid = 9;
    facts.knownFilesKept = true;
    return facts;
}

// GoneFolder with the case's change applied on top.
template <typename Change>
FolderFacts Folder(Change change)
{
    return Changed(GoneFolder(), change);
}

class FolderThereAdmissionTest : public testing::TestWithParam<FolderRow> {};

TEST_P(FolderThereAdmissionTest, Decides)
{
    // FolderThere is judged from the facts alone.
    EXPECT_EQ(RowAdmission::FolderThere(GetParam().facts), GetParam().answer);
}

// Order here: the journal first, then a rename, then a download into the folder ahead of the store
// and of the folder here, and the folder here ahead of any listing.
const FolderRow kFolderThereCases[] = {
    {"a folder gone here with a note asks for the service's folder", GoneFolder(), kAskFolder},
    {"a row without a note goes: nothing to compare", Folder([](FolderFacts& f) { f.knownFilesKept = false; }),
     kSend},
    {"a row not in the store goes without a look", Folder([](FolderFacts& f) { f.rowid = 0; }), kSend},
    {"the service's folder holds only files known: it goes",
     Folder([](FolderFacts& f) { f.listing = Listing::Read; }), kSend},
    {"the service's folder holds files never seen here: kept, the known ones deleted one by one",
     Folder([](FolderFacts& f) {
         // A read listing with unknown files ends the row, keeping the service's folder.
         f.listing = Listing::Read;
         f.unknownFilesThere = true;
     }),
     End(Reason::UnknownFilesThere)},
    {"the service's folder not listed: waits", Folder([](FolderFacts& f) { f.listing = Listing::Unread; }),
     Wait(Reason::FolderFilesUnread)},
    {"the journal not replayed past it: waits", Folder([](FolderFacts& f) { f.caughtUp = false; }),
     Wait(Reason::JournalUnreplayed)},
    {"that replay moved the folder: goes again under its new name",
     Folder([](FolderFacts& f) { f.renamed = true; }), Wait(Reason::MovedMeanwhile)},
    {"a folder moved meanwhile is not judged by its old name", Folder([](FolderFacts& f) {
         // renamed outranks a download into it, a folder here and a read listing alike.
         f.renamed = true;
         f.downloadInto = true;
         f.folderHere = true;
         f.listing = Listing::Read;
     }),
     Wait(Reason::MovedMeanwhile)},
    {"a download into it: waits for the file, which makes the folder again",
     Folder([](FolderFacts& f) { f.downloadInto = true; }), Wait(Reason::DownloadInto)},
    {"an unanswered store reads as a wait", Folder([](FolderFacts& f) { f.storeRead = false; }),
     Wait(Reason::StoreUnread)},
    {"the folder here again keeps the service's content", Folder([](FolderFacts& f) { f.folderHere = true; }),
     End(Reason::FolderHereAgain)},
    {"a new folder of this side's here, with none of the service's files: it goes before its add",
     Folder([](FolderFacts& f) {
         // A folder here with its add open goes. Adding holdsServiceFiles turns that back into
         // End(FolderHereAgain).
         f.folderHere = true;
         f.addOpen = true;
     }),
     kSend},
    {"a new folder here holding files of the service's is kept", Folder([](FolderFacts& f) {
         f.folderHere = true;
         f.addOpen = true;
         f.holdsServiceFiles = true;
     }),
     End(Reason::FolderHereAgain)},
    // Where two facts meet, the earlier mend holds.
    {"the journal is waited for before anything else", Folder([](FolderFacts& f) {
         f.caughtUp = false;
         f.storeRead = false;
         f.downloadInto = true;
         f.folderHere = true;
     }),
     Wait(Reason::JournalUnreplayed)},
    {"a fetch under way holds even when the store did not answer", Folder([](FolderFacts& f) {
         // A download into the folder is judged before the store's answer.
         f.downloadInto = true;
         f.storeRead = false;
     }),
     Wait(Reason::DownloadInto)},
    {"a download into it is waited for before the folder here is kept", Folder([](FolderFacts& f) {
         f.downloadInto = true;
         f.folderHere = true;
     }),
     Wait(Reason::DownloadInto)},
    {"a folder here again is kept without asking the service", Folder([](FolderFacts& f) {
         // A folder here ends the row without the listing, even one left Unread.
         f.folderHere = true;
         f.listing = Listing::Unread;
     }),
     End(Reason::FolderHereAgain)},
};

// Instantiates the folder-there cases under the prefix Mends.
INSTANTIATE_TEST_SUITE_P(Mends, FolderThereAdmissionTest, testing::ValuesIn(kFolderThereCases));

}  // namespace

namespace {

using AddOverFacts = RowAdmission::AddOverFacts;
using AddOverRow = CaseRow<AddOverFacts, Decision>;

// An explicit Send with NothingInTheWay, unlike the default kSend. An AddOver send carries its
// Reason: this one or ServiceFileLate.
constexpr Decision kNothingInTheWay{Verdict::Send, Reason::NothingInTheWay};

// An add whose record knows no version, nothing of the service's on its
// way, the service not asked yet.
template <typename Change>
AddOverFacts AddOver(Change change)
{
    // Default AddOverFacts ask the service with AddOverLook, as the first case shows.
    return Changed(AddOverFacts{}, change);
}

// The look is done with the given answer. sameAsHere true marks a listed file as this side's own
// add whose answer was lost.
AddOverFacts Looked(RowAdmission::There there, bool sameAsHere = false)
{
    AddOverFacts facts;
    facts.looked = true;
    facts.there = there;
    facts.sameAsHere = sameAsHere;
    return facts;
}

class AddOverAdmissionTest : public testing::TestWithParam<AddOverRow> {};

TEST_P(AddOverAdmissionTest, Decides)
{
    // AddOver is judged from the facts alone.
    EXPECT_EQ(RowAdmission::AddOver(GetParam().facts), GetParam().answer);
}

// Order: a known version first, then a file on its way, then the look's answer. waitedEnough lifts
// only the wait for a file on its way.
const AddOverRow kAddOverCases[] = {
    {"no version known: the service is asked for a file of the name", AddOverFacts{},
     Decision{Verdict::Ask, Reason::AddOverLook}},
    {"a version known: it goes as an edit of it", AddOver([](AddOverFacts& f) { f.versionKnown = true; }),
     kNothingInTheWay},
    {"the service's file on its way here: waits for it", AddOver([](AddOverFacts& f) { f.incoming = true; }),
     Wait(Reason::ServiceFileComing)},
    {"on its way too long: the add goes on", AddOver([](AddOverFacts& f) {
         // A file on its way plus waitedEnough sends with ServiceFileLate instead of waiting.
         f.incoming = true;
         f.waitedEnough = true;
     }),
     Decision{Verdict::Send, Reason::ServiceFileLate}},
    {"nothing of the name there: it goes", Looked(RowAdmission::There::Absent), kNothingInTheWay},
    {"the service not asked: waits, tried again as any failed exchange", Looked(RowAdmission::There::Unread),
     Wait(Reason::AddOverUnasked)},
    {"another file of the name there: fetched first, the add waits", Looked(RowAdmission::There::Listed),
     Wait(Reason::ServiceFileHeld)},
    {"this side's own add there, its answer lost: it goes", Looked(RowAdmission::There::Listed, true),
     kNothingInTheWay},
    // Where two facts meet, the earlier mend holds.
    {"a version known goes before a file on its way is waited for", AddOver([](AddOverFacts& f) {
         // versionKnown outranks incoming, so an edit goes without waiting.
         f.versionKnown = true;
         f.incoming = true;
     }),
     kNothingInTheWay},
    {"the bound ends only a wait for a file on its way, never the look that finds one",
     Changed(Looked(RowAdmission::There::Listed), [](AddOverFacts& f) { f.waitedEnough = true; }),
     Wait(Reason::ServiceFileHeld)},
    {"a file on its way is waited for before the service is asked", Changed(Looked(RowAdmission::There::Absent),
                                                                            [](AddOverFacts& f) { f.incoming = true; }),
     Wait(Reason::ServiceFileComing)},
};

// Instantiates the add-over cases under the prefix Mends.
INSTANTIATE_TEST_SUITE_P(Mends, AddOverAdmissionTest, testing::ValuesIn(kAddOverCases));

using CommitFacts = RowAdmission::CommitFacts;
using Committing = RowAdmission::Committing;
using CommitRow = CaseRow<CommitFacts, Decision>;

class BeforeCommitTest : public testing::TestWithParam<CommitRow> {};

TEST_P(BeforeCommitTest, Decides)
{
    // BeforeCommit reads facts taken positionally: row, there, ownFile, listedKept, otherTime.
    EXPECT_EQ(RowAdmission::BeforeCommit(GetParam().facts), GetParam().answer);
}

// CommitFacts: row, there, ownFile, listedKept, otherTime.
const CommitRow kBeforeCommitCases[] = {
    {"an add over nothing: committed", {Committing::Add, There::Absent, false, false, false}, kSend},
    {"an add over its own file (its earlier commit's answer lost): committed",
     {Committing::Add, There::Listed, true, false, false}, kSend},
    {"an add over a file that landed since its look: not committed, fetched first, registered again",
     {Committing::Add, There::Listed, false, false, false}, Wait(Reason::LandedBeforeCommit)},
    {"an add whose look failed: never committed on an unread answer",
     {Committing::Add, There::Unread, true, false, false}, Wait(Reason::CommitLookFailed)},
    {"a deletion of the version and time kept: committed", {Committing::Deletion, There::Listed, false, true, false},
     kSend},
    {"a deletion over nothing there: the service's answer settles it",
     {Committing::Deletion, There::Absent, false, false, false}, kSend},
    {"a deletion, another version written there since its look: kept and fetched",
     {Committing::Deletion, There::Listed, false, false, false}, End(Reason::ChangedBeforeCommit)},
    {"a deletion, the version kept but of another time (another file took the name): kept and fetched",
     {Committing::Deletion, There::Listed, false, true, true}, End(Reason::ChangedBeforeCommit)},
    {"a deletion, a file of the sent size and time is no add of this side's: kept and fetched",
     {Committing::Deletion, There::Listed, true, false, false}, End(Reason::ChangedBeforeCommit)},
    {"a deletion whose look failed: waits", {Committing::Deletion, There::Unread, false, true, false},
     Wait(Reason::CommitLookFailed)},
};

// For an Add, ownFile decides a Listed file. For a Deletion, listedKept and otherTime decide and
// ownFile counts for nothing: {Deletion, Listed, true, false, false} ends. Unread waits for both,
// even with ownFile true.
INSTANTIATE_TEST_SUITE_P(Mends, BeforeCommitTest, testing::ValuesIn(kBeforeCommitCases));

}  // namespace
