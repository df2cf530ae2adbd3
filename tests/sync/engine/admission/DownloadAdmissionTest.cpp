// The admission of a download row: one row of the table per mend its guards
// carry, and the order between them where two facts meet. Before the
// transfer (the record, the disk, the service's check of the file) and once
// the file came (whether the name may take it, and what a replace that found
// no folder does).

#include "sync/engine/admission/RowAdmission.h"
#include "tests/support/CaseRow.h"

#include <gtest/gtest.h>

namespace {

using Facts = RowAdmission::DownloadFacts;
using PlacingFacts = RowAdmission::PlacingFacts;
using Check = RowAdmission::Check;
using Decision = RowAdmission::Decision;
using Reason = RowAdmission::Reason;
using Verdict = RowAdmission::Verdict;
using DownloadRow = CaseRow<Facts, Decision>;
using PlacingRow = CaseRow<PlacingFacts, Decision>;

// The default Decision. Every case that lets the row go on expects it: the file fetched before the
// transfer, or placed once the file came.
constexpr Decision kSend{};

// Each expected answer pairs a verdict with a Reason. Two guards that both wait are told apart
// only by that Reason.
Decision Wait(Reason reason)
{
    return {Verdict::Wait, reason};
}

// An ended row is told by its Reason too. A record gone and a key that names no file both end with
// NoRecord.
Decision End(Reason reason)
{
    return {Verdict::End, reason};
}

// Ask leaves the row undecided until its Reason is dealt with: the service's check (FileCheck)
// before the transfer, or the making of the folder (MakeParent) after it.
Decision Ask(Reason reason)
{
    return {Verdict::Ask, reason};
}

// A row of a recorded file, nothing open around it, the service not asked.
template <typename Change>
Facts Row(Change change)
{
    // Default Facts alone give Ask(FileCheck), as the table's first case shows. The case's lambda
    // then sets only the facts that differ from that.
    return Changed(Facts{}, change);
}

// ... the service's check answered.
template <typename Change>
Facts Answered(Change change)
{
    // Check is set to Answered before the case's change, so these cases judge what follows the
    // service's answer. With no change the answer is kSend: the service's file is fetched.
    Facts facts;
    facts.check = Check::Answered;
    return Changed(facts, change);
}

// Runs one parameterized test for each row of kDownloadCases. A row holds a description, the facts
// and the expected Decision.
class DownloadAdmissionTest : public testing::TestWithParam<DownloadRow> {};

TEST_P(DownloadAdmissionTest, Decides)
{
    // Download is judged from the facts alone, with no store, disk or service behind it. So each
    // case sets exactly the facts its mend reads.
    EXPECT_EQ(RowAdmission::Download(GetParam().facts), GetParam().answer);
}

// The single-fact rows come first. The pairs after the comment pin the order of the guards: the
// store before all; the record before the folder's move onto the name, and that move before the
// key; the record before the disk; the disk before the service's check.
const DownloadRow kDownloadCases[] = {
    {"a recorded file nothing holds: the service's check of it decides", Facts{}, Ask(Reason::FileCheck)},
    {"the service's file differs from the one here: fetched", Answered([](Facts&) {}), kSend},
    {"an unanswered store reads as a wait, never as a record gone", Row([](Facts& f) { f.storeRead = false; }),
     Wait(Reason::StoreUnread)},
    {"carried here by a folder's move not on the service yet: the service's file of the new name is another",
     Row([](Facts& f) { f.folderMoveOnto = true; }), Wait(Reason::FolderMoveOnto)},
    {"the record went on with a move taken in while the row waited: the row ends, its fetch goes with it",
     Row([](Facts& f) { f.recorded = false; }), End(Reason::NoRecord)},
    {"a record without a key names no file in the cache folder: the row ends",
     Row([](Facts& f) { f.keyValid = false; }), End(Reason::NoRecord)},
    {"a path outside the sync folder touches nothing: the row ends", Row([](Facts& f) { f.outside = true; }),
     End(Reason::Outside)},
    {"a file here whose facts cannot be read is not told from the service's: waits",
     Row([](Facts& f) { f.hereUnread = true; }), Wait(Reason::HereUnread)},
    {"a file found in use before: one round waited before the service is asked",
     Row([](Facts& f) { f.wasInUse = true; }), Wait(Reason::WasInUse)},
    {"the service's check unanswered: waits, tried again as any failed exchange",
     Row([](Facts& f) { f.check = Check::Unanswered; }), Wait(Reason::ServiceUnread)},
    {"a refusal whose handling counted or ended the row: not counted twice",
     Row([](Facts& f) { f.check = Check::Refused; }), Wait(Reason::RefusalTaken)},
    {"the file here is the service's version, unchanged by its whole stamp: nothing fetched, the row ends",
     Answered([](Facts& f) { f.unchangedHere = true; }), End(Reason::UnchangedHere)},
    // Where two facts meet, the earlier mend holds.
    {"a store that did not answer waits before a record it did not read ends the row", Row([](Facts& f) {
         // Three facts hold at once, and the unread store outranks both the missing record and the
         // folder's move. An unanswered read therefore never ends a row.
         f.storeRead = false;
         f.recorded = false;
         f.folderMoveOnto = true;
     }),
     Wait(Reason::StoreUnread)},
    {"a record carried by a folder's move waits for it whatever its key", Row([](Facts& f) {
         // The folder's move is judged before the key. A bad key under such a move waits with
         // FolderMoveOnto instead of ending with NoRecord.
         f.folderMoveOnto = true;
         f.keyValid = false;
     }),
     Wait(Reason::FolderMoveOnto)},
    {"with no record, a folder's move onto the name holds nothing: the row ends", Row([](Facts& f) {
         // The missing record is judged before the folder's move, so the move is looked for only
         // while a record stands.
         f.recorded = false;
         f.folderMoveOnto = true;
     }),
     End(Reason::NoRecord)},
    {"a record gone ends the row before the disk is looked at", Row([](Facts& f) {
         // The record is judged before the disk: unread facts and a mark of use both give way to
         // End(NoRecord).
         f.recorded = false;
         f.hereUnread = true;
         f.wasInUse = true;
     }),
     End(Reason::NoRecord)},
    {"a file that cannot be read waits before its mark of use is dropped", Row([](Facts& f) {
         // Unreadable facts are judged before the mark of use, so the answer is HereUnread, not
         // WasInUse.
         f.hereUnread = true;
         f.wasInUse = true;
     }),
     Wait(Reason::HereUnread)},
    {"the disk holds the row before the service is asked", Answered([](Facts& f) { f.wasInUse = true; }),
     Wait(Reason::WasInUse)},
    {"a file here unchanged ends the row only on the service's answer", Row([](Facts& f) {
         // unchangedHere counts only once the check is Answered. An unanswered check waits even
         // for a file that matches.
         f.check = Check::Unanswered;
         f.unchangedHere = true;
     }),
     Wait(Reason::ServiceUnread)},
};

// Instantiates one test per table row under the prefix Mends.
INSTANTIATE_TEST_SUITE_P(Mends, DownloadAdmissionTest, testing::ValuesIn(kDownloadCases));

// The file came; nothing moved away here, the replace not tried yet.
template <typename Change>
PlacingFacts Came(Change change)
{
    // Default PlacingFacts are the first placing case: nothing holds the name and the answer is
    // kSend.
    return Changed(PlacingFacts{}, change);
}

// The replace found no folder for the file: nothing moved away, the row
// open, no missing folder recorded, the folders not made yet.
template <typename Change>
PlacingFacts NoFolder(Change change)
{
    // Only unplaced changes, to NoParent, and the rest stay default. With no further change the
    // table gives Ask(MakeParent).
    PlacingFacts facts;
    facts.unplaced = RowAdmission::Unplaced::NoParent;
    return Changed(facts, change);
}

// Same shape as DownloadAdmissionTest, but for Placing: the decision taken after the file came.
class DownloadPlacingTest : public testing::TestWithParam<PlacingRow> {};

TEST_P(DownloadPlacingTest, Decides)
{
    EXPECT_EQ(RowAdmission::Placing(GetParam().facts), GetParam().answer);
}

// The last three rows pin the order of the no-folder guards: a folder moved away here, then a row
// ended, then a fetch without a row. All three come before the waitedEnough bound.
const PlacingRow kPlacingCases[] = {
    {"nothing holds the name: the safe replace places the file", PlacingFacts{}, kSend},
    {"moved away here, not taken in, nothing under the name: the move carries the record, the row waits",
     Came([](PlacingFacts& f) {
         // Here fileHere is set false and the row waits. The next case leaves fileHere at its
         // default and gets kSend, so a move away here holds the row only when nothing is under
         // the name.
         f.movedAwayHere = true;
         f.fileHere = false;
     }),
     Wait(Reason::MovedAwayHere)},
    {"moved away here with a file made under the name since: the safe replace tells it from the service's",
     Came([](PlacingFacts& f) { f.movedAwayHere = true; }), kSend},
    {"the file here in use: waits, its content kept", Came([](PlacingFacts& f) {
         // InUse and Other both wait and differ only in Reason, InUse or NotPlaced.
         f.unplaced = RowAdmission::Unplaced::InUse;
     }),
     Wait(Reason::InUse)},
    {"the replace failed otherwise: waits, tried again", Came([](PlacingFacts& f) {
         f.unplaced = RowAdmission::Unplaced::Other;
     }),
     Wait(Reason::NotPlaced)},
    {"its folder moved away here, not taken in: not made again under its old name",
     NoFolder([](PlacingFacts& f) { f.parentMovedAway = true; }), Wait(Reason::FolderMovedAway)},
    {"the row ended while the file came (the folder's move took it along): no folder made",
     NoFolder([](PlacingFacts& f) { f.rowEnded = true; }), End(Reason::RowEnded)},
    {"a recorded folder gone here: waits for the report of its move or removal, not made beside the renamed one",
     NoFolder([](PlacingFacts& f) { f.folderGoneRecorded = true; }), Wait(Reason::FolderGoneHere)},
    {"a fetch without a row under a recorded folder gone here: left to a download row", NoFolder([](PlacingFacts& f) {
         // folderGoneRecorded alone waits with FolderGoneHere. Adding withoutRow changes the
         // Reason to FolderGoneLeft, leaving the file to a download row.
         f.folderGoneRecorded = true;
         f.withoutRow = true;
     }),
     Wait(Reason::FolderGoneLeft)},
    {"the report waited for long enough: the folders are made again", NoFolder([](PlacingFacts& f) {
         // waitedEnough turns the wait for the report into Ask(MakeParent), the same answer as
         // when no missing folder is recorded.
         f.folderGoneRecorded = true;
         f.waitedEnough = true;
     }),
     Ask(Reason::MakeParent)},
    {"no missing folder recorded: made as the service has it", NoFolder([](PlacingFacts&) {}),
     Ask(Reason::MakeParent)},
    {"its folder made: the file is placed on the next attempt",
     NoFolder([](PlacingFacts& f) { f.parent = RowAdmission::Parent::Here; }), Wait(Reason::ParentMade)},
    {"its folder could not be made: the row ends",
     NoFolder([](PlacingFacts& f) { f.parent = RowAdmission::Parent::NotHere; }), End(Reason::ParentUnmade)},
    {"the service could not be asked for its folder: waits, tried again, its record not orphaned",
     NoFolder([](PlacingFacts& f) {
         // With the parent NotHere, serviceUnread turns End(ParentUnmade) into a Wait, so the row
         // and its record stay.
         f.parent = RowAdmission::Parent::NotHere;
         f.serviceUnread = true;
     }),
     Wait(Reason::ServiceUnread)},
    {"its folder made as the engine stops: the row stays for the next start", NoFolder([](PlacingFacts& f) {
         // A stopping engine is judged before the parent's state: both Here and NotHere wait with
         // Stopping.
         f.parent = RowAdmission::Parent::Here;
         f.running = false;
     }),
     Wait(Reason::Stopping)},
    {"its folder not made as the engine stops (the service not asked): the row stays, its record not orphaned",
     NoFolder([](PlacingFacts& f) {
         f.parent = RowAdmission::Parent::NotHere;
         f.running = false;
     }),
     Wait(Reason::Stopping)},
    // Where two facts meet, the earlier mend holds.
    {"a folder moved away is waited for before the row's end is asked", NoFolder([](PlacingFacts& f) {
         // parentMovedAway outranks both a row ended and a recorded folder gone.
         f.parentMovedAway = true;
         f.rowEnded = true;
         f.folderGoneRecorded = true;
     }),
     Wait(Reason::FolderMovedAway)},
    {"a row ended makes nothing, however long it waited", NoFolder([](PlacingFacts& f) {
         // rowEnded is judged before folderGoneRecorded, so the row ends instead of waiting for
         // the report.
         f.rowEnded = true;
         f.folderGoneRecorded = true;
     }),
     End(Reason::RowEnded)},
    {"a fetch without a row leaves the file to a row whatever the count", NoFolder([](PlacingFacts& f) {
         // withoutRow is judged before waitedEnough, so the bound never makes folders for a fetch
         // without a row.
         f.folderGoneRecorded = true;
         f.withoutRow = true;
         f.waitedEnough = true;
     }),
     Wait(Reason::FolderGoneLeft)},
};

// Instantiates one test per placing row under the prefix Mends.
INSTANTIATE_TEST_SUITE_P(Mends, DownloadPlacingTest, testing::ValuesIn(kPlacingCases));

}  // namespace
