// A file added here while another computer put a different file of the
// name there after this side looked, the add's commit carried out by the
// service and its answer lost (the connection dropped, or an HTTP 500).
// Whatever the service made of the add - kept it beside its own file as a
// copy, overwrote its file, or kept the add at the name when the other
// computer's file came after it - the engine finds out what its commit did
// before it sends the content again: each content ends once on both sides,
// and the same content never goes up a second time as one more copy.

#include "tests/sync/ReplayTreesFixture.h"

#include "sync/engine/PeltaSync.h"
#include "tests/support/WaitUntil.h"
#include "tests/sync/JournalStandIn.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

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
    service_.Faults().SetNext("postFile2", Fault::Delay(800ms));
    Fault lost = c.http500 ? Fault::Http500() : Fault::DropBeforeReply();
    lost.processed = true;
    service_.Faults().SetNext("commitSyncJournal", lost);
    if (c.otherFirst) {
        // After the add's look at the service, before its commit.
        std::thread worker([&] { Drive(1); });
        const bool uploading = WaitUntil([&] { return service_.CallCount("postFile2") > 0; });
        if (uploading)
            OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/f.txt"), "theirs", {}, 1500);
        worker.join();
        ASSERT_TRUE(uploading);
    } else {
        Drive(1);
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/f.txt"), "theirs", {}, 1500);
    }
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
