// What a rename or move made here does to the store, decided from the facts
// read about it: one row per decision, and a row for every case a past
// fault showed.

#include "sync/engine/local/RenameClassification.h"

#include "tests/support/CaseRow.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using Facts = RenameClassification::Facts;
using Outcome = RenameClassification::Outcome;
using Kind = RenameClassification::Kind;
using NewNameRead = RenameClassification::NewNameRead;

// A file read under the new name whose record under the old name is the
// service's file that moved, with nothing open there: the plain move.
Facts Plain()
{
    Facts facts;
    facts.read = NewNameRead::Found;
    facts.kind = Kind::File;
    facts.stored = true;
    facts.storedIsMoved = true;
    facts.storedVersioned = true;
    facts.movedIsRecorded = true;
    facts.downloadOpen = false;
    return facts;
}

template <typename Change>
Facts With(Change change)
{
    return Changed(Plain(), change);
}

Facts Folder()
{
    return With([](Facts& f) {
        f.kind = Kind::Folder;
        f.movedIsRecorded = false;
    });
}

template <typename Change>
Facts FolderWith(Change change)
{
    return Changed(Folder(), change);
}

using Row = CaseRow<Facts, Outcome>;

class RenameClassificationTest : public testing::TestWithParam<Row> {};

TEST_P(RenameClassificationTest, DecidesTheOutcome)
{
    EXPECT_EQ(RenameClassification::Classify(GetParam().facts), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RenameClassificationTest,
    testing::Values(
        Row{"PlainFileMoveMovesTheRecord", Plain(), Outcome::MoveRecord},
        Row{"PlainFolderMoveMovesTheRecord", Folder(), Outcome::MoveRecord},
        // A link or FIFO under the new name is no item: the old name's rows
        // stay as they are.
        Row{"LinkOrFifoUnderTheNewName",
            With([](Facts& f) {
                f.read = NewNameRead::Missing;
                f.newNameGone = false;
            }),
            Outcome::NotAnItem},
        // Moved on again or deleted before the event came: the old name goes
        // the way of a removal, whatever was stored.
        Row{"NewNameGoneBeforeTheEvent",
            With([](Facts& f) {
                f.read = NewNameRead::Missing;
                f.newNameGone = true;
            }),
            Outcome::GoneAgain},
        // Deleted while the new name was read: the read fails and nothing is
        // there when looked at again.
        Row{"NewNameDeletedWhileRead",
            With([](Facts& f) {
                f.read = NewNameRead::Failed;
                f.newNameGone = true;
            }),
            Outcome::GoneAgain},
        Row{"NewNameUnreadableWithoutKind",
            With([](Facts& f) {
                f.read = NewNameRead::Failed;
                f.kind = Kind::None;
            }),
            Outcome::CannotRead},
        // A file in use is still moved (from its snapshot).
        Row{"FileInUseUnderTheNewNameMoves", With([](Facts& f) { f.read = NewNameRead::Failed; }),
            Outcome::MoveRecord},
        Row{"StoredRecordUnreadable", With([](Facts& f) { f.storedUnreadable = true; }),
            Outcome::StoredUnreadable},
        // Nothing stored under the old name: a folder is taken in with its
        // subtree, a file is a new item.
        Row{"FolderWithNothingStored", FolderWith([](Facts& f) { f.stored = false; }), Outcome::FolderNotStored},
        Row{"FileWithNothingStored", With([](Facts& f) { f.stored = false; }), Outcome::FileNotStored},
        Row{"RecordOfTheOtherKindOrKeyless", With([](Facts& f) { f.storedIsMoved = false; }),
            Outcome::NotTheStoredItem},
        Row{"FolderOverAFileRecord", FolderWith([](Facts& f) { f.storedIsMoved = false; }),
            Outcome::NotTheStoredItem},
        // The old name holds its recorded file again (a download placed it
        // there after the move): the record stays with it.
        Row{"OldNameHereAgainAsRecorded", With([](Facts& f) { f.oldNameHereAsRecorded = true; }),
            Outcome::OldNameHereAgain},
        // ... also while an upload of the file that moved away is open there.
        Row{"OldNameHereAgainWithTheMovedFilesUploadOpen",
            With([](Facts& f) {
                f.oldNameHereAsRecorded = true;
                f.uploadOpen = true;
            }),
            Outcome::OldNameHereAgain},
        Row{"OldNameHereAgainBeforeItsDownload",
            With([](Facts& f) {
                f.oldNameHereAsRecorded = true;
                f.downloadOpen = true;
                f.movedIsRecorded = false;
            }),
            Outcome::OldNameHereAgain},
        // The old name's record waits for the service's file and does not
        // describe what moved: it stays for its download.
        Row{"OldNameDownloadOpenForAnotherFile",
            With([](Facts& f) {
                f.downloadOpen = true;
                f.movedIsRecorded = false;
            }),
            Outcome::OldNameAwaitsDownload},
        Row{"OldNameFetchedForAnotherFile",
            With([](Facts& f) {
                f.fetching = true;
                f.movedIsRecorded = false;
            }),
            Outcome::OldNameAwaitsDownload},
        Row{"AwaitedDownloadBeforeNeverSent",
            With([](Facts& f) {
                f.fetching = true;
                f.movedIsRecorded = false;
                f.storedVersioned = false;
            }),
            Outcome::OldNameAwaitsDownload},
        // What moved is the file the record describes: its download follows
        // the move.
        Row{"RecordedFileMovesDespiteItsDownload",
            With([](Facts& f) {
                f.downloadOpen = true;
                f.fetching = true;
            }),
            Outcome::MoveRecord},
        Row{"ChangedFileMovesWithNothingAwaited", With([](Facts& f) { f.movedIsRecorded = false; }),
            Outcome::MoveRecord},
        // Never reached the service: no move takes the service's file under
        // the old name away.
        Row{"FileNeverSent", With([](Facts& f) { f.storedVersioned = false; }), Outcome::NeverSent},
        Row{"FileNeverSentWithItsAddOpen",
            With([](Facts& f) {
                f.storedVersioned = false;
                f.uploadOpen = true;
            }),
            Outcome::NeverSent},
        // A folder moves whether or not it reached the service, and nothing
        // open at the old name is asked for it.
        Row{"FolderNeverSentMoves", FolderWith([](Facts& f) { f.storedVersioned = false; }), Outcome::MoveRecord},
        Row{"UnsentContentMovesWithTheFile", With([](Facts& f) { f.uploadOpen = true; }), Outcome::MoveRecord}),
    [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// What is read depends on what was read before: the old name's record only
// once an item was read under the new name, the open rows only for a file
// whose record is the moved item's.
TEST(RenameClassificationReadsTest, ReadsOnlyWhatTheDecisionNeeds)
{
    EXPECT_TRUE(RenameClassification::NeedsStored(Plain()));
    EXPECT_TRUE(RenameClassification::NeedsOpenRows(Plain()));
    EXPECT_TRUE(RenameClassification::NeedsStored(Folder()));
    EXPECT_FALSE(RenameClassification::NeedsOpenRows(Folder()));
    EXPECT_TRUE(RenameClassification::NeedsStored(With([](Facts& f) { f.read = NewNameRead::Failed; })));
    EXPECT_FALSE(RenameClassification::NeedsStored(With([](Facts& f) { f.read = NewNameRead::Missing; })));
    EXPECT_FALSE(RenameClassification::NeedsStored(With([](Facts& f) {
        f.read = NewNameRead::Failed;
        f.newNameGone = true;
    })));
    EXPECT_FALSE(RenameClassification::NeedsStored(With([](Facts& f) { f.kind = Kind::None; })));
    EXPECT_FALSE(RenameClassification::NeedsOpenRows(With([](Facts& f) { f.storedUnreadable = true; })));
    EXPECT_FALSE(RenameClassification::NeedsOpenRows(With([](Facts& f) { f.stored = false; })));
    EXPECT_FALSE(RenameClassification::NeedsOpenRows(With([](Facts& f) { f.storedIsMoved = false; })));
}

}  // namespace
