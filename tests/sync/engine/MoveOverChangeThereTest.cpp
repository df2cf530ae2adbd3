// A file renamed here while another computer changes it there: the change
// lands on the service after this side found the file there in the version
// it knew, and before the move is carried out, so the move takes the other
// computer's content along to the new name. Neither that content nor what
// this side has under the new name may be lost, and both sides end alike;
// a move that nothing overtook makes no copy.

#include "tests/sync/ReplayTreesFixture.h"

#include "tests/support/WaitUntil.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

struct MoveCase {
    const char* name;
    // What the file holds here under its new name; empty: as it went up.
    QByteArray changedHere;
    // Whether the other computer's change lands during the move's commit.
    bool changedThere;
    // Whether the journal is replayed while the move's commit is under way
    // (it then finds the other computer's change under the old name).
    bool replayMeanwhile;
    // The service's tree at the end, which the folder here matches.
    const char* serviceTree;
};

class MoveOverChangeThereTest : public ReplayTreesFixture, public ::testing::WithParamInterface<MoveCase> {
};

TEST_P(MoveOverChangeThereTest, LosesNeitherContentAndEndsAlikeOnBothSides)
{
    const MoveCase& c = GetParam();
    AddLocal(QStringLiteral("\\b.txt"), "first", 1000);
    Drive();
    ASSERT_EQ(ServiceContent(QStringLiteral("/b.txt")), "first");

    Move(QStringLiteral("\\b.txt"), QStringLiteral("\\notes.md"));
    if (!c.changedHere.isEmpty())
        MakeFile(QStringLiteral("\\notes.md"), c.changedHere, 1100);
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\b.txt"), QStringLiteral("\\notes.md")));

    const std::size_t commits = service_.CallCount("commitSyncJournal");
    service_.Faults().SetNext("commitSyncJournal", Fault::Delay(std::chrono::milliseconds(1500)));
    std::thread worker([&] { Drive(); });
    const bool committing = WaitUntil([&] { return service_.CallCount("commitSyncJournal") > commits; });
    if (committing && c.changedThere)
        OtherAgentEdits(QStringLiteral("/b.txt"), "theirs", 2000);
    if (committing && c.replayMeanwhile)
        EXPECT_GE(ReplayOnward(), 0);
    worker.join();
    ASSERT_TRUE(committing);
    for (int round = 0; round < 3; ++round) {
        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries();
    }

    EXPECT_EQ(Joined(ServiceTree()), c.serviceTree);
    EXPECT_EQ(Joined(LocalTree()), c.serviceTree);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// The content that went up first is replaced there by the other computer's
// change; a change made here is kept beside that as a conflict copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveOverChangeThereTest,
    ::testing::Values(
        MoveCase{"ChangedHere", "mine", true, false, "\\notes (conflict 1).md|mine\n\\notes.md|theirs"},
        MoveCase{"ChangedHereJournalReplayedMeanwhile", "mine", true, true,
                 "\\notes (conflict 1).md|mine\n\\notes.md|theirs"},
        MoveCase{"Unchanged", {}, true, false, "\\notes.md|theirs"},
        MoveCase{"UnchangedJournalReplayedMeanwhile", {}, true, true, "\\notes.md|theirs"},
        MoveCase{"ChangedHereOnly", "mine", false, true, "\\notes.md|mine"},
        MoveCase{"MovedOnly", {}, false, true, "\\notes.md|first"}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

}  // namespace
