// What the replay of another computer's folder move does here, decided from
// the records of both names and what is here under them: one row per
// decision, and a row for every case a past fault showed.

#include "sync/engine/replay/FolderMoveClassification.h"

#include "tests/support/CaseRow.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using Facts = FolderMoveClassification::Facts;
using Outcome = FolderMoveClassification::Outcome;

Facts Of(bool sourceRecorded, bool targetRecorded, LocalKind sourceHere, LocalKind destinationHere = LocalKind::Missing)
{
    Facts facts;
    facts.sourceRecorded = sourceRecorded;
    facts.targetRecorded = targetRecorded;
    facts.sourceHere = sourceHere;
    facts.destinationHere = destinationHere;
    return facts;
}

Facts CameLater(LocalKind destinationHere)
{
    Facts facts = Of(true, false, LocalKind::Folder, destinationHere);
    facts.cameLater = true;
    return facts;
}

Facts Unreadable(LocalKind sourceHere)
{
    Facts facts = Of(true, false, sourceHere);
    facts.recordUnreadable = true;
    return facts;
}

using Row = CaseRow<Facts, Outcome>;

class FolderMoveClassificationTest : public testing::TestWithParam<Row> {};

TEST_P(FolderMoveClassificationTest, DecidesTheOutcome)
{
    EXPECT_EQ(FolderMoveClassification::Classify(GetParam().facts), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FolderMoveClassificationTest,
    testing::Values(
        Row{"PlainMoveIsMadeHere", Of(true, false, LocalKind::Folder), Outcome::MoveHere},
        // A record already under the new name does not stop the rename (it
        // is not written again).
        Row{"RecordAloneUnderTheNewName", Of(true, true, LocalKind::Folder), Outcome::MoveHere},
        // An unrecorded folder here moves too, without rows to carry.
        Row{"UnrecordedFolderHere", Of(false, false, LocalKind::Folder), Outcome::MoveHere},
        Row{"UnreadableRecordReadsAgain", Unreadable(LocalKind::Folder), Outcome::ReadAgain},
        Row{"UnreadableRecordBeforeAMissingSource", Unreadable(LocalKind::Missing), Outcome::ReadAgain},
        // The move never goes over anything here: the source stays whole.
        Row{"FolderUnderTheNewName", Of(true, false, LocalKind::Folder, LocalKind::Folder),
            Outcome::DestinationTaken},
        Row{"FileUnderTheNewName", Of(true, false, LocalKind::Folder, LocalKind::File), Outcome::DestinationTaken},
        Row{"UnreadableNewName", Of(true, false, LocalKind::Folder, LocalKind::Unknown), Outcome::DestinationTaken},
        // This side made or moved the folder under the old name after the
        // move there: the entry was about an earlier folder, and this one
        // stays.
        Row{"FolderHereCameAfterTheMove", CameLater(LocalKind::Missing), Outcome::NotTheMovedFolder},
        Row{"FolderHereCameAfterTheMoveNewNameTaken", CameLater(LocalKind::Folder), Outcome::NotTheMovedFolder},
        Row{"OldNameCannotBeLookedAt", Of(true, false, LocalKind::Unknown), Outcome::SourceUnreadable},
        // Missing here while its content has not arrived: the rows move, the
        // folder is made and a restoring rescan queued.
        Row{"RecordedButMissingHere", Of(true, false, LocalKind::Missing), Outcome::RowsFollow},
        // A moved folder the walk makes is recorded.
        Row{"NeverHereUnderEitherName", Of(false, false, LocalKind::Missing), Outcome::WalkAndRecord},
        Row{"MissingWithTheNewNameRecorded", Of(true, true, LocalKind::Missing), Outcome::Walk},
        Row{"NeverHereButTheNewNameRecorded", Of(false, true, LocalKind::Missing), Outcome::Walk},
        // A file or a link under the old name is no folder to move, and is
        // not recorded over.
        Row{"FileUnderTheOldName", Of(true, false, LocalKind::File), Outcome::Walk},
        Row{"LinkUnderTheOldName", Of(false, false, LocalKind::Other), Outcome::Walk}),
    [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
