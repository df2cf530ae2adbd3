// What the replay of a file added or changed there does here, decided from
// the record of the name and the file here: one row per decision, and a row
// for every case a past fault showed.

#include "sync/engine/replay/FileStoreClassification.h"

#include "tests/support/CaseRow.h"

#include <gtest/gtest.h>

namespace {

using Facts = FileStoreClassification::Facts;
using Outcome = FileStoreClassification::Outcome;

// Another computer's edit of a file both sides hold, one version on.
Facts Edit()
{
    Facts facts;
    facts.recorded = true;
    facts.recordVersioned = true;
    facts.entryNewer = true;
    facts.fileHere = true;
    return facts;
}

// Another computer's add under the name of the file here, one version on.
Facts AddOverHere()
{
    Facts facts = Edit();
    facts.add = true;
    return facts;
}

// The entry's version is the record's: the file here came with it.
Facts Known(Facts facts)
{
    facts.sameVersion = true;
    facts.entryNewer = false;
    return facts;
}

template <typename Change>
Facts With(Facts facts, Change change)
{
    return Changed(facts, change);
}

using Row = CaseRow<Facts, Outcome>;

class FileStoreClassificationTest : public testing::TestWithParam<Row> {};

TEST_P(FileStoreClassificationTest, DecidesTheOutcome)
{
    EXPECT_EQ(FileStoreClassification::Classify(GetParam().facts), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileStoreClassificationTest,
    testing::Values(
        Row{"NoRecordFetches", Facts{}, Outcome::Fetch},
        // The entry's file came here before its entry and the user moved
        // it, the move not sent yet: the add or edit is here already under
        // the new name.
        Row{"NoRecordMovedAwayInTheEntrysVersionStays",
            With(Facts{}, [](Facts& f) { f.movedAwayInVersion = true; }), Outcome::MovedAway},
        Row{"EditOfTheFileHereFetches", Edit(), Outcome::Fetch},
        Row{"EditAlreadyHere", Known(Edit()), Outcome::AlreadyHere},
        // An older entry read again (a walk brought a later version first):
        // the safe replace decides over what the service holds now.
        Row{"OlderEntryFetchesWithoutKeepingBeside", With(AddOverHere(), [](Facts& f) { f.entryNewer = false; }),
            Outcome::Fetch},
        // The file here is the only copy of its content once another
        // computer's add overwrote it there.
        Row{"AddOverTheFileHereFetchesBeside", AddOverHere(), Outcome::FetchBeside},
        Row{"OwnAddNotKnownHereFetches", With(AddOverHere(), [](Facts& f) { f.byThisSide = true; }),
            Outcome::Fetch},
        Row{"AddOverAnUnversionedRecordFetches", With(AddOverHere(), [](Facts& f) { f.recordVersioned = false; }),
            Outcome::Fetch},
        Row{"AddWithTheFileGoneHereFetches", With(AddOverHere(), [](Facts& f) { f.fileHere = false; }),
            Outcome::Fetch},
        // A move here onto the name not sent yet: the record is the moved
        // file's, and the safe replace keeps the moved file.
        Row{"AddWhileAMoveOntoTheNameIsOpenFetches", With(AddOverHere(), [](Facts& f) { f.moveOntoOpen = true; }),
            Outcome::Fetch},
        Row{"AddInTheRecordsVersionWithTheFileHere", Known(AddOverHere()), Outcome::AlreadyHere},
        Row{"AddInTheRecordsVersionWithTheFileGone",
            With(Known(AddOverHere()), [](Facts& f) { f.fileHere = false; }), Outcome::Fetch},
        Row{"AddInTheRecordsVersionWhileAMoveOntoItIsOpen",
            With(Known(AddOverHere()), [](Facts& f) { f.moveOntoOpen = true; }), Outcome::Fetch}),
    [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
