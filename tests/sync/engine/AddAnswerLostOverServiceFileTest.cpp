// A file added here while another computer put a different file of the
// name there after this side looked, the add's commit carried out by the
// service and its answer lost (the connection dropped, or an HTTP 500).
// (Only a file that lands between the add's last look, just before its
// commit, and the commit itself still meets the add there.) Whatever the
// service made of the add - kept it beside its own file as a
// copy, overwrote its file, or kept the add at the name when the other
// computer's file came after it - the engine finds out what its commit did
// before it sends the content again: each content ends once on both sides,
// and the same content never goes up a second time as one more copy.

#include "tests/sync/ReplayTreesFixture.h"

#include "sync/engine/PeltaSync.h"
#include "tests/sync/JournalStandIn.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

struct LostAnswerCase {
    const char* name;
    FakeAddOverExisting answer;
    bool http500;       // the answer lost to an HTTP 500, else to a dropped connection
    bool otherFirst;    // the other computer's file lands before the add, else after it
    bool replayedFirst; // the journal is replayed before the row is tried again
    const char* serviceTree;
};

std::ostream& operator<<(std::ostream& out, const LostAnswerCase& item)
{
    return out << item.name;
}

const char* const KeptAsCopy = "\\f (conflict 1).txt|mine\n\\f.txt|theirs";
const char* const TheirsKeptAsCopy = "\\f (conflict 1).txt|theirs\n\\f.txt|mine";
// The other computer's file, never seen here, is replaced: an add carries
// no version the service could check.
const char* const Overwritten = "\\f.txt|mine";

class AddAnswerLostOverServiceFileTest : public ReplayTreesFixture,
                                         public ::testing::WithParamInterface<LostAnswerCase> {
};

TEST_P(AddAnswerLostOverServiceFileTest, TheAddsLandingIsTakenAndMadeOnce)
{
    const LostAnswerCase& c = GetParam();
    service_.State().SetAddOverExisting(c.answer);
    AddLocal(QStringLiteral("\\f.txt"), "mine", 1800);
    Fault lost = c.http500 ? Fault::Http500() : Fault::DropBeforeReply();
    lost.processed = true;
    // After the add's last look at the service, just before its commit, as
    // the service takes the commit.
    if (c.otherFirst)
        lost.action = [this] {
            OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/f.txt"), "theirs", {}, 1500);
        };
    service_.Faults().SetNext("commitSyncJournal", lost);
    Drive(1);
    if (!c.otherFirst)
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/f.txt"), "theirs", {}, 1500);
    ASSERT_EQ(service_.CallCount("commitSyncJournal"), 1u);
    ASSERT_EQ(OpenRowCount(), 1) << "the answer was lost: " << Joined(RowStates());
    ASSERT_EQ(Joined(ServiceTree()), c.serviceTree) << "the commit was carried out";

    if (c.replayedFirst) {
        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries();
    } else {
        // The row goes again before anything of the journal came here. Its
        // content kept as a copy, only the journal's own entry names where
        // it landed: the row waits for a replay.
        RetriesDue();
        std::optional<JournalStandIn> journal;
        if (c.serviceTree == KeptAsCopy)
            journal.emplace(engine_->Flight().Barrier(), [&] { EXPECT_GE(ReplayOnward(), 0); });
        Drive();
        if (journal)
            EXPECT_TRUE(journal->Pulled());
        journal.reset();
    }
    for (int round = 0; round < 2; ++round) {
        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries();
    }
    ASSERT_GE(ReplayOnward(), 0);

    EXPECT_EQ(Joined(ServiceTree()), c.serviceTree) << "no content went up twice";
    EXPECT_EQ(Joined(LocalTree()), c.serviceTree);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddAnswerLostOverServiceFileTest,
    ::testing::Values(
        LostAnswerCase{"KeptAsCopyDroppedReplayedFirst", FakeAddOverExisting::ConflictCopy, false, true, true,
                       KeptAsCopy},
        LostAnswerCase{"KeptAsCopyDroppedRetriedFirst", FakeAddOverExisting::ConflictCopy, false, true, false,
                       KeptAsCopy},
        LostAnswerCase{"KeptAsCopy500ReplayedFirst", FakeAddOverExisting::ConflictCopy, true, true, true, KeptAsCopy},
        LostAnswerCase{"KeptAsCopy500RetriedFirst", FakeAddOverExisting::ConflictCopy, true, true, false, KeptAsCopy},
        LostAnswerCase{"TheirsKeptAsCopyReplayedFirst", FakeAddOverExisting::ConflictCopy, false, false, true,
                       TheirsKeptAsCopy},
        LostAnswerCase{"TheirsKeptAsCopyRetriedFirst", FakeAddOverExisting::ConflictCopy, true, false, false,
                       TheirsKeptAsCopy},
        LostAnswerCase{"OverwrittenReplayedFirst", FakeAddOverExisting::Overwrite, false, true, true, Overwritten},
        LostAnswerCase{"OverwrittenRetriedFirst", FakeAddOverExisting::Overwrite, true, true, false, Overwritten}),
    [](const ::testing::TestParamInfo<LostAnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
