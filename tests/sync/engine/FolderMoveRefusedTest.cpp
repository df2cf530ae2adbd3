// A folder renamed here whose move the service refuses: outright, or
// because another computer made a folder of the new name there meanwhile.
// The rename stands on both sides: the old name goes from the service with
// the files this side knew in it, the folder here goes up under its new
// name, and a file another computer changed under the old name meanwhile
// stays there and comes here. Nothing ends under a name only one side has.

#include "tests/sync/ReplayTreesFixture.h"

#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct RefusalCase {
    const char* name;
    const char* message;
    // Another computer made a folder of the new name there, with a file.
    bool newNameThere;
    // Another computer changed a file under the old name before the move.
    bool editThere;
    // The tree both sides end with.
    const char* tree;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& item)
{
    return out << item.name;
}

class FolderMoveRefusedTest : public ReplayTreesFixture, public ::testing::WithParamInterface<RefusalCase> {
};

TEST_P(FolderMoveRefusedTest, TheRenameStandsOnBothSidesAndNothingIsLost)
{
    const RefusalCase& c = GetParam();
    MakeFolder(QStringLiteral("\\A"));
    engine_->FileAdd(QStringLiteral("\\A"), 0, false, false);
    AddLocal(QStringLiteral("\\A\\a.txt"), "mine", 1000);
    AddLocal(QStringLiteral("\\A\\b.txt"), "old", 1000);
    Drive();
    ASSERT_EQ(ServiceContent(QStringLiteral("/A/b.txt")), "old");
    ASSERT_GE(ReplayOnward(), 0);

    if (c.newNameThere) {
        OtherAgentCommits(FakeObjType::Folder, FakeAction::Add, QStringLiteral("/B"));
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/B/c.txt"), "there");
    }
    if (c.editThere)
        OtherAgentEdits(QStringLiteral("/A/b.txt"), "theirs", 2000);
    Move(QStringLiteral("\\A"), QStringLiteral("\\B"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\A"), QStringLiteral("\\B")));
    if (c.message[0] != '\0')
        NextMessage("commitSyncJournal", QString::fromUtf8(c.message));
    for (int round = 0; round < 4; ++round) {
        DriveWithRetries();
        ASSERT_GE(ReplayOnward(), 0);
    }

    EXPECT_EQ(Joined(ServiceTree()), c.tree);
    EXPECT_EQ(Joined(LocalTree()), c.tree);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderMoveRefusedTest,
    ::testing::Values(
        RefusalCase{"RefusedOutright", "object path error", false, false,
                    "\\B\\\n\\B\\a.txt|mine\n\\B\\b.txt|old"},
        RefusalCase{"RefusedOutrightAfterAnEditThere", "object path error", false, true,
                    "\\A\\\n\\A\\b.txt|theirs\n\\B\\\n\\B\\a.txt|mine\n\\B\\b.txt|old"},
        RefusalCase{"NewNameTakenThere", "", true, false,
                    "\\B\\\n\\B\\a.txt|mine\n\\B\\b.txt|old\n\\B\\c.txt|there"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
