// What the replay of another computer's file move does here, decided from
// the facts read under the local change lock: one row per decision, and a
// row for every case a past fault showed.

#include "sync/engine/replay/FileMoveClassification.h"

#include "tests/support/CaseRow.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using Facts = FileMoveClassification::Facts;
using Outcome = FileMoveClassification::Outcome;

// The service's file here under the old name, nothing under the new one,
// nothing open: the plain move.
Facts Plain()
{
    Facts facts;
    facts.sourceRecorded = true;
    facts.sourceVersioned = true;
    facts.sourceHere = LocalKind::File;
    return facts;
}

template <typename Change>
Facts With(Change change)
{
    return Changed(Plain(), change);
}

using Row = CaseRow<Facts, Outcome>;

class FileMoveClassificationTest : public testing::TestWithParam<Row> {};

TEST_P(FileMoveClassificationTest, DecidesTheOutcome)
{
    EXPECT_EQ(FileMoveClassification::Classify(GetParam().facts), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileMoveClassificationTest,
    testing::Values(
        Row{"PlainMoveIsMadeHere", Plain(), Outcome::MoveHere},
        // A record that cannot be read decides nothing: the entry is tried
        // again, whatever is here.
        Row{"UnreadableSourceRecordReadsAgain", With([](Facts& f) { f.recordUnreadable = true; }),
            Outcome::ReadAgain},
        Row{"UnreadableRecordBeforeAGoneSource",
            With([](Facts& f) {
                f.recordUnreadable = true;
                f.sourceHere = LocalKind::Missing;
            }),
            Outcome::ReadAgain},
        // Gone here already: the record follows, the file is fetched.
        Row{"SourceMissingHere", With([](Facts& f) { f.sourceHere = LocalKind::Missing; }), Outcome::SourceGone},
        Row{"SourceNeverRecordedAndMissing",
            With([](Facts& f) {
                f.sourceRecorded = false;
                f.sourceVersioned = false;
                f.sourceHere = LocalKind::Missing;
            }),
            Outcome::SourceGone},
        Row{"FolderUnderTheOldNameIsNoFileToMove", With([](Facts& f) { f.sourceHere = LocalKind::Folder; }),
            Outcome::SourceGone},
        Row{"UnreadableOldNameIsNoFileToMove", With([](Facts& f) { f.sourceHere = LocalKind::Unknown; }),
            Outcome::SourceGone},
        Row{"SourceGoneWhateverIsUnderTheNewName",
            With([](Facts& f) {
                f.sourceHere = LocalKind::Missing;
                f.targetRecorded = true;
                f.destinationHere = LocalKind::File;
            }),
            Outcome::SourceGone},
        // A move here onto the old name not sent yet: the file here is that
        // one, not the file moved there.
        Row{"MoveHereOntoTheOldNameStillOpen", With([](Facts& f) { f.moveOntoOpen = true; }),
            Outcome::NotTheMovedFile},
        // The open move is asked before the landings: a move landing in
        // between is marked as landed, and the open move still wins.
        Row{"OpenMoveOntoBeforeOwnLanding",
            With([](Facts& f) {
                f.moveOntoOpen = true;
                f.ownNewer = true;
            }),
            Outcome::NotTheMovedFile},
        Row{"OpenMoveOntoOverAnUnversionedRecord",
            With([](Facts& f) {
                f.moveOntoOpen = true;
                f.sourceVersioned = false;
            }),
            Outcome::NotTheMovedFile},
        // This side's file went up under the old name after the move there.
        Row{"OwnFileWentUpAfterTheMove", With([](Facts& f) { f.ownNewer = true; }), Outcome::WentUpAfterTheMove},
        Row{"OwnFileWentUpWithUnsentContentToo",
            With([](Facts& f) {
                f.ownNewer = true;
                f.unsent = true;
            }),
            Outcome::WentUpAfterTheMove},
        Row{"OwnFileWentUpBeforeTheDestinationIsLookedAt",
            With([](Facts& f) {
                f.ownNewer = true;
                f.destinationHere = LocalKind::File;
            }),
            Outcome::WentUpAfterTheMove},
        // A file here that was never the service's is not the one moved.
        Row{"NoRecordOfTheFileHere",
            With([](Facts& f) {
                f.sourceRecorded = false;
                f.sourceVersioned = false;
            }),
            Outcome::NeverTheServices},
        Row{"RecordWithoutTheServicesVersion", With([](Facts& f) { f.sourceVersioned = false; }),
            Outcome::NeverTheServices},
        Row{"NeverTheServicesBeforeTheDestinationTaken",
            With([](Facts& f) {
                f.sourceVersioned = false;
                f.destinationHere = LocalKind::File;
            }),
            Outcome::NeverTheServices},
        // The move never goes over anything here.
        Row{"FileUnderTheNewName", With([](Facts& f) { f.destinationHere = LocalKind::File; }),
            Outcome::DestinationTaken},
        Row{"FolderUnderTheNewName", With([](Facts& f) { f.destinationHere = LocalKind::Folder; }),
            Outcome::DestinationTaken},
        Row{"LinkUnderTheNewName", With([](Facts& f) { f.destinationHere = LocalKind::Other; }),
            Outcome::DestinationTaken},
        Row{"UnreadableNewName", With([](Facts& f) { f.destinationHere = LocalKind::Unknown; }),
            Outcome::DestinationTaken},
        // A record under the new name without a file there does not stop
        // the move (the record goes once the file moved).
        Row{"RecordAloneUnderTheNewName", With([](Facts& f) { f.targetRecorded = true; }), Outcome::MoveHere},
        // Content still to go up moves with the file.
        Row{"UnsentContentMovesWithTheFile", With([](Facts& f) { f.unsent = true; }), Outcome::MoveHere},
        // Content still to go up as an add was made here as a new file: the
        // version its record holds came from a file of the service's kept
        // beside it, maybe one put under the name after the move.
        Row{"UnsentAddIsNotTheMovedFile",
            With([](Facts& f) {
                f.unsent = true;
                f.unsentAdd = true;
            }),
            Outcome::NeverTheServices},
        Row{"OwnLandingBeforeAnUnsentAdd",
            With([](Facts& f) {
                f.unsent = true;
                f.unsentAdd = true;
                f.ownNewer = true;
            }),
            Outcome::WentUpAfterTheMove}),
    [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

using ChangedRow = CaseRow<Facts, bool>;

class ServiceChangedBeforeMoveTest : public testing::TestWithParam<ChangedRow> {};

TEST_P(ServiceChangedBeforeMoveTest, ComparesTheMoveWithTheRecord)
{
    EXPECT_EQ(FileMoveClassification::ServiceChangedBeforeMove(GetParam().facts), GetParam().answer);
}

// The record of the moved file: its time and size.
Facts Recorded(std::int64_t entryMtime, std::optional<std::int64_t> entrySize)
{
    Facts facts = Plain();
    facts.recordMtime = 1000;
    facts.recordSize = 10;
    facts.entryMtime = entryMtime;
    facts.entrySize = entrySize;
    return facts;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServiceChangedBeforeMoveTest,
    testing::Values(
        ChangedRow{"SameTimeNoSize", Recorded(1000, std::nullopt), false},
        ChangedRow{"SameTimeSameSize", Recorded(1000, 10), false},
        // The service's change before the move never came here.
        ChangedRow{"OtherTime", Recorded(2000, std::nullopt), true},
        ChangedRow{"OtherSize", Recorded(1000, 11), true},
        // A move that sent no time says nothing about the content.
        ChangedRow{"NoTimeSent", Recorded(0, 11), false},
        // A change here still to go up explains the difference: the file
        // here is newer, not older.
        ChangedRow{"UnsentChangeHere",
                   [] {
                       Facts facts = Recorded(2000, 11);
                       facts.unsent = true;
                       return facts;
                   }(),
                   false},
        // Times compare as the record stores them (32 bits).
        ChangedRow{"TimeComparedAsStored", Recorded(1000 + (std::int64_t{1} << 32), std::nullopt), false}),
    [](const testing::TestParamInfo<ChangedRow>& info) { return info.param.name; });

}  // namespace
