// The journal's entry of another computer's edit, replayed after the file
// that edit made came here by another way (fetched again when a deletion
// here met it) and the user moved that file to a new name, the move not yet
// done on the service. The entry's content is here already, under the new
// name: nothing of it comes back under the old one. An edit there newer
// than the file moved stays under the old name, and the moved file goes up
// as a new one. Both sides end alike. The same holds for another computer's
// add.

#include "tests/sync/ReplayTreesFixture.h"

#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct MovedAwayCase {
    const char* name;
    // Another computer edits the file once more before the replay.
    bool editedAgain;
    // The tree both sides end with.
    const char* tree;
};

std::ostream& operator<<(std::ostream& out, const MovedAwayCase& item)
{
    return out << item.name;
}

class EditOfMovedAwayFileTest : public ReplayTreesFixture, public ::testing::WithParamInterface<MovedAwayCase> {
};

TEST_P(EditOfMovedAwayFileTest, NothingComesBackUnderTheOldName)
{
    const MovedAwayCase& c = GetParam();
    AddLocal(QStringLiteral("\\f.dat"), "first", 1000);
    Drive();
    ASSERT_GE(ReplayOnward(), 0);
    OtherAgentEdits(QStringLiteral("/f.dat"), "theirs", 2000);
    // Deleted here: the deletion meets the newer version there and fetches
    // it again, the journal's position still before its entry.
    Remove(QStringLiteral("\\f.dat"));
    engine_->FileRemove(QStringLiteral("\\f.dat"));
    DriveWithRetries();
    ASSERT_EQ(Joined(LocalTree()), "\\f.dat|theirs");

    Move(QStringLiteral("\\f.dat"), QStringLiteral("\\b.txt"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\f.dat"), QStringLiteral("\\b.txt")));
    if (c.editedAgain)
        OtherAgentEdits(QStringLiteral("/f.dat"), "theirs again", 3000);
    ASSERT_GE(ReplayOnward(), 0);
    for (int round = 0; round < 3; ++round) {
        DriveWithRetries();
        ASSERT_GE(ReplayOnward(), 0);
    }

    EXPECT_EQ(Joined(ServiceTree()), c.tree);
    EXPECT_EQ(Joined(LocalTree()), c.tree);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditOfMovedAwayFileTest,
    ::testing::Values(MovedAwayCase{"TheEditMovedHere", false, "\\b.txt|theirs"},
                      MovedAwayCase{"ANewerEditThere", true, "\\b.txt|theirs\n\\f.dat|theirs again"}),
    [](const ::testing::TestParamInfo<MovedAwayCase>& info) { return std::string(info.param.name); });

// Another computer's add, whose file came here before its entry was
// replayed (as a walk brings it), moved here to a new name before the move
// went up: the add does not bring the file back under the old name.
class AddOfMovedAwayFileTest : public ReplayTreesFixture {
};

TEST_F(AddOfMovedAwayFileTest, NothingComesBackUnderTheOldName)
{
    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/b.txt"), "theirs", {}, 1500);
    MakeFile(QStringLiteral("\\b.txt"), "theirs", 1500);
    StoreFileRecord(QStringLiteral("\\b.txt"), ServiceVersion(QStringLiteral("/b.txt")), 1500, 6);
    StampAsOnDisk(QStringLiteral("\\b.txt"));

    Move(QStringLiteral("\\b.txt"), QStringLiteral("\\c.bin"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\b.txt"), QStringLiteral("\\c.bin")));
    ASSERT_GE(ReplayOnward(), 0);
    for (int round = 0; round < 3; ++round) {
        DriveWithRetries();
        ASSERT_GE(ReplayOnward(), 0);
    }

    EXPECT_EQ(Joined(ServiceTree()), "\\c.bin|theirs");
    EXPECT_EQ(Joined(LocalTree()), "\\c.bin|theirs");
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

}  // namespace
