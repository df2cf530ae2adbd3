// What a file's move refused by the service leads to, decided from what lies
// under the name here and the rows queued after it: one row per decision,
// and a row for every case a past fault showed.

#include "sync/engine/admission/RefusedFileMove.h"

#include "tests/support/CaseRow.h"

#include <gtest/gtest.h>

namespace {

using Facts = RefusedFileMove::Facts;
using Outcome = RefusedFileMove::Outcome;

struct Answer {
    Outcome outcome;
    bool fetch;  // the service's file under the refused name is fetched

    bool operator==(const Answer&) const = default;
    friend void PrintTo(const Answer& answer, std::ostream* out)
    {
        *out << "outcome " << int(answer.outcome) << (answer.fetch ? ", fetched" : ", not fetched");
    }
};

// The moved file under its new name here, its record there, no later row.
Facts MovedFileHere()
{
    Facts facts;
    facts.here = LocalKind::File;
    facts.recordedHere = true;
    return facts;
}

template <typename Change>
Facts With(Change change)
{
    return Changed(MovedFileHere(), change);
}

using Row = CaseRow<Facts, Answer>;

class RefusedFileMoveTest : public testing::TestWithParam<Row> {};

TEST_P(RefusedFileMoveTest, DecidesTheOutcome)
{
    const Outcome outcome = RefusedFileMove::Classify(GetParam().facts);
    EXPECT_EQ((Answer{outcome, RefusedFileMove::FetchesServiceFile(GetParam().facts, outcome)}), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedFileMoveTest,
    testing::Values(
        // The moved file is here under its name (its record may hold the
        // service's version, taken when the service's file came beside it):
        // it goes up anew, and the add puts the service's file beside it.
        Row{"MovedFileHere", MovedFileHere(), {Outcome::AddHere, false}},
        Row{"MovedFileHereUnrecorded", With([](Facts& f) { f.recordedHere = false; }), {Outcome::AddHere, false}},
        // The row was taken along by a folder's move: the refusal was of
        // names it no longer has.
        Row{"RenamedMeanwhile", With([](Facts& f) { f.renamedMeanwhile = true; }), {Outcome::GoAgain, false}},
        Row{"StoreUnreadable", With([](Facts& f) { f.storeUnreadable = true; }), {Outcome::GoAgain, false}},
        Row{"NameHereCannotBeLookedAt", With([](Facts& f) { f.here = LocalKind::Unknown; }),
            {Outcome::GoAgain, false}},
        // Moved on here, and the service's file fetched to the free name: the
        // file there is the service's, the later move starts at the old name
        // (it once moved the service's file of the new name instead).
        Row{"MovedOnTheServicesFileFetched", With([](Facts& f) { f.movedOn = true; }), {Outcome::MovedOn, false}},
        Row{"MovedOnNameFree",
            With([](Facts& f) {
                f.movedOn = true;
                f.here = LocalKind::Missing;
                f.recordedHere = false;
            }),
            {Outcome::MovedOn, true}},
        // Moved on, then deleted under the next name: the later move decides.
        Row{"MovedOnAndADeletionLater",
            With([](Facts& f) {
                f.movedOn = true;
                f.deletedAfter = true;
            }),
            {Outcome::MovedOn, false}},
        // Deleted here, and the service's file fetched to the free name: it
        // is not sent back as a new file (it once came back as a second copy
        // there); the deletion, knowing no version there, keeps it.
        Row{"DeletedTheServicesFileFetched", With([](Facts& f) { f.deletedAfter = true; }),
            {Outcome::DeletedHere, false}},
        Row{"DeletedNameFree",
            With([](Facts& f) {
                f.deletedAfter = true;
                f.here = LocalKind::Missing;
                f.recordedHere = false;
            }),
            {Outcome::DeletedHere, false}},
        // Gone here with its change not taken in yet.
        Row{"GoneNotTakenIn", With([](Facts& f) { f.here = LocalKind::Missing; }), {Outcome::GoneHere, true}},
        Row{"AFolderUnderTheName", With([](Facts& f) { f.here = LocalKind::Folder; }), {Outcome::GoneHere, true}}),
    [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
