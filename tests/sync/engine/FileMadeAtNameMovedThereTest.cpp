// Another computer adds a file and moves it on before this side replays the
// journal: the add's fetch finds the name gone there and waits as a
// download, and the move takes the record to the new name. A file the user
// then makes here under the old name is a file of its own: it is recorded
// and goes up, instead of being left to the download, which has nothing to
// put there.

#include "tests/sync/ReplayTreesFixture.h"

#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

namespace {

class FileMadeAtNameMovedThereTest : public ReplayTreesFixture {
};

TEST_F(FileMadeAtNameMovedThereTest, GoesUpAndEndsOnBothSides)
{
    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/e.txt"), "theirs", {}, 1500);
    OtherAgentCommits(FakeObjType::File, FakeAction::Move, QStringLiteral("/e.txt"), {}, QStringLiteral("/b.txt"),
                      1500);
    ASSERT_GE(ReplayOnward(), 0);

    AddLocal(QStringLiteral("\\e.txt"), "mine", 1800);
    for (int round = 0; round < 3; ++round) {
        DriveWithRetries();
        ASSERT_GE(ReplayOnward(), 0);
    }

    EXPECT_EQ(Joined(ServiceTree()), "\\b.txt|theirs\n\\e.txt|mine");
    EXPECT_EQ(Joined(LocalTree()), "\\b.txt|theirs\n\\e.txt|mine");
    EXPECT_EQ(FileRecord(QStringLiteral("\\e.txt")),
              (ServiceVersion(QStringLiteral("/e.txt")) + QStringLiteral("|1800|4")).toStdString());
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

}  // namespace
