// A folder moved here onto a name that still has records: the user removed
// the folder of that name and moved another folder there before the removal
// was taken in (the removal then finds the name there and keeps its rows),
// or the service's folder of that name came here meanwhile. One path keeps
// one record - the moved item's, which is what lies there now - and the
// service's other file of a name both folders have is kept, beside the moved
// one as a conflict copy.

#include "tests/sync/ReplayTreesFixture.h"

#include "foundation/db/PeltaRec.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FolderMovedOntoRecordedNameTest : public ReplayTreesFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SyncedFolder(const QString& folder, const QByteArray& content)
    {
        MakeFolder(folder);
        engine_->FileAdd(folder, 0, false, false);
        AddLocal(folder + QStringLiteral("\\x.txt"), content, 1000);
        MakeFolder(folder + QStringLiteral("\\S"));
        engine_->FileAdd(folder + QStringLiteral("\\S"), 0, false, false);
        AddLocal(folder + QStringLiteral("\\S\\y.txt"), content + " below", 1000);
    }
    void Pull() { ASSERT_GE(ReplayOnward(), 0); }
    // How many records the store holds of the path, of either kind.
    int RecordsOf(const QString& path)
    {
        const QString where = QStringLiteral(" where path=") + PeltaRec::Literal(path);
        return int(Number(QStringLiteral("select count(*) from vfs_sync_file") + where) +
                   Number(QStringLiteral("select count(*) from vfs_sync_folder") + where));
    }
};

TEST_P(FolderMovedOntoRecordedNameTest, OnePathKeepsOneRecordAndNothingIsLost)
{
    const bool fetched = GetParam();
    if (fetched) {
        // Another computer's folder of the name, not here yet.
        OtherAgentCommits(FakeObjType::Folder, FakeAction::Add, QStringLiteral("/A"));
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/A/x.txt"), "A's", {}, 1000);
        OtherAgentCommits(FakeObjType::Folder, FakeAction::Add, QStringLiteral("/A/S"));
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/A/S/y.txt"), "A's below", {}, 1000);
    } else {
        SyncedFolder(QStringLiteral("\\A"), "A's");
    }
    // Not of the same size as A's: the service's refusal of the move is
    // settled by what the records below the new name hold of the service's
    // files there, by version, size and time.
    SyncedFolder(QStringLiteral("\\B"), "B's own");
    DriveWithRetries();
    if (!fetched) {
        Pull();
        Remove(QStringLiteral("\\A"));
    }
    Move(QStringLiteral("\\B"), QStringLiteral("\\A"));
    if (fetched) {
        // The journal brings the service's folder into the moved one before
        // the move is taken in.
        Pull();
    } else {
        EXPECT_FALSE(engine_->FileRemove(QStringLiteral("\\A")));
    }
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\B"), QStringLiteral("\\A")));

    for (const QString& path : {QStringLiteral("\\A"), QStringLiteral("\\A\\x.txt"), QStringLiteral("\\A\\S"),
                                QStringLiteral("\\A\\S\\y.txt")})
        EXPECT_EQ(RecordsOf(path), 1) << path.toStdString();

    for (int round = 0; round < 4; ++round) {
        DriveWithRetries();
        Pull();
    }
    const std::string tree = "\\A\\\n\\A\\S\\\n\\A\\S\\y copy|A's below\n\\A\\S\\y.txt|B's own below\n"
                             "\\A\\x copy|A's\n\\A\\x.txt|B's own";
    EXPECT_EQ(TreeListing::WithPlainCopies(ServiceTree()).toStdString(), tree);
    EXPECT_EQ(TreeListing::WithPlainCopies(LocalTree()).toStdString(), tree);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderMovedOntoRecordedNameTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("TheServicesFolderFetchedMeanwhile")
                                               : std::string("TheRemovedFoldersRecordsStayed");
                         });

}  // namespace
