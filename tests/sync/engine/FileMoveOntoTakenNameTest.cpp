// A file renamed here onto a name where another computer put a file of its
// own before the move reached the service: the service refuses the move
// ("dest file exists"). The rename stands on both sides: the moved file ends
// under the new name, the old name goes from the service, and the service's
// other file of that name is kept - as a conflict copy where both cannot
// have the name. Each case changes what lies under the new name here by the
// time the refusal comes.

#include "tests/sync/ReplayTreesFixture.h"

#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

class FileMoveOntoTakenNameTest;

struct TakenNameCase {
    const char* name;
    // What happens here and there after the rename of \a.txt to \b.txt was
    // taken in and another computer added its own \b.txt there.
    std::function<void(FileMoveOntoTakenNameTest&)> meanwhile;
    // The contents both sides end with, conflict copies named "copy".
    const char* tree;
};

std::ostream& operator<<(std::ostream& out, const TakenNameCase& item)
{
    return out << item.name;
}

class FileMoveOntoTakenNameTest : public ReplayTreesFixture, public ::testing::WithParamInterface<TakenNameCase> {
public:
    void Rename(const QString& from, const QString& to)
    {
        Move(from, to);
        ASSERT_TRUE(engine_->FileRename(from, to));
    }
    void Delete(const QString& path)
    {
        Remove(path);
        ASSERT_TRUE(engine_->FileRemove(path));
    }
    void Pull() { ASSERT_GE(ReplayOnward(), 0); }
};

TEST_P(FileMoveOntoTakenNameTest, TheRenameStandsAndNothingIsLost)
{
    const TakenNameCase& c = GetParam();
    AddLocal(QStringLiteral("\\a.txt"), "mine", 1000);
    Drive();
    Pull();
    ASSERT_EQ(ServiceContent(QStringLiteral("/a.txt")), "mine");

    Rename(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
    // Written there twice: its version is not the moved file's.
    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/b.txt"), "their first", {}, 1400);
    OtherAgentEdits(QStringLiteral("/b.txt"), "theirs", 1500);
    c.meanwhile(*this);
    for (int round = 0; round < 4; ++round) {
        DriveWithRetries();
        Pull();
    }

    EXPECT_EQ(TreeListing::WithPlainCopies(ServiceTree()).toStdString(), c.tree);
    EXPECT_EQ(TreeListing::WithPlainCopies(LocalTree()).toStdString(), c.tree);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileMoveOntoTakenNameTest,
    ::testing::Values(
        // The refusal comes first; the service's file comes beside the
        // moved one afterwards.
        TakenNameCase{"RefusedFirst", [](FileMoveOntoTakenNameTest&) {}, "\\b copy|theirs\n\\b.txt|mine"},
        // The journal brought the service's file beside the moved one
        // before the move went: the record of the new name holds the
        // service's version, and the moved content waits to go up over it.
        TakenNameCase{"ServiceFileCameBesideFirst", [](FileMoveOntoTakenNameTest& t) { t.Pull(); },
                      "\\b copy|theirs\n\\b.txt|mine"},
        // The moved file went on to \c.txt here, and the service's file was
        // fetched to the free name before the move went.
        TakenNameCase{"MovedOnThenTheServicesFileFetched",
                      [](FileMoveOntoTakenNameTest& t) {
                          t.Rename(QStringLiteral("\\b.txt"), QStringLiteral("\\c.txt"));
                          t.Pull();
                      },
                      "\\b.txt|theirs\n\\c.txt|mine"},
        // The moved file was deleted here, and the service's file fetched
        // to the free name before the move went.
        TakenNameCase{"DeletedThenTheServicesFileFetched",
                      [](FileMoveOntoTakenNameTest& t) {
                          t.Delete(QStringLiteral("\\b.txt"));
                          t.Pull();
                      },
                      "\\b.txt|theirs"}),
    [](const ::testing::TestParamInfo<TakenNameCase>& info) { return std::string(info.param.name); });

// The moved file's folder moved on here, and another folder moved here onto
// its old name, with a file of the new name in it, before the move went: the
// name the service refused is another file's here now, and the moved file
// lies under the folder's new name.
TEST_F(FileMoveOntoTakenNameTest, AFolderMoveHerePutsAnotherFileUnderTheRefusedName)
{
    for (const QString& folder : {QStringLiteral("\\D"), QStringLiteral("\\E")}) {
        MakeFolder(folder);
        engine_->FileAdd(folder, 0, false, false);
    }
    AddLocal(QStringLiteral("\\a.txt"), "mine", 1000);
    AddLocal(QStringLiteral("\\E\\b.txt"), "other here", 1100);
    Drive();
    Pull();
    ASSERT_EQ(ServiceContent(QStringLiteral("/E/b.txt")), "other here");

    Rename(QStringLiteral("\\a.txt"), QStringLiteral("\\D\\b.txt"));
    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/D/b.txt"), "their first", {}, 1400);
    OtherAgentEdits(QStringLiteral("/D/b.txt"), "theirs", 1500);
    Rename(QStringLiteral("\\D"), QStringLiteral("\\D2"));
    Rename(QStringLiteral("\\E"), QStringLiteral("\\D"));
    for (int round = 0; round < 4; ++round) {
        DriveWithRetries();
        Pull();
    }

    const std::string tree = "\\D2\\\n\\D2\\b copy|theirs\n\\D2\\b.txt|mine\n\\D\\\n\\D\\b.txt|other here";
    EXPECT_EQ(TreeListing::WithPlainCopies(ServiceTree()).toStdString(), tree);
    EXPECT_EQ(TreeListing::WithPlainCopies(LocalTree()).toStdString(), tree);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

}  // namespace
