// An edit made here while another computer replaced the file there: it
// moved the file away and put a new one of the same name in its place. The
// service numbers the new file's versions from the start, so the version
// the edit was registered against names the new file too; committed as it
// is, the edit would replace the other computer's file.

#include "tests/sync/ReplayTreesFixture.h"

#include "foundation/ProcessState.h"
#include "foundation/db/PeltaDb.h"
#include "tests/support/FileContents.h"
#include "tests/sync/JournalStandIn.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

class EditOfReplacedFileTest : public ReplayTreesFixture {
protected:
    void Commit(FakeAction action, const QString& path, const QByteArray& content = {}, const QString& dest = {})
    {
        OtherAgentCommits(FakeObjType::File, action, path, content, dest, 2000);
    }

    QByteArray LocalContent(const QString& relative) const
    {
        return QFileInfo(Local(relative)).isFile() ? ReadFileBytes(Local(relative)) : QByteArray("(none)");
    }
    QStringList ServiceContents() { return TreeListing::Contents(ServiceTree()); }
};

// The edit is registered against version 1 after the other computer's
// changes; its commit waits until a pull of the journal has been replayed,
// which carries the edit along with the moved file and brings the new file
// down. Both contents end on both sides.
TEST_F(EditOfReplacedFileTest, TheEditFollowsTheMovedFileAndTheNewFileStays)
{
    const QString path = QStringLiteral("\\c.bin");
    ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/c.bin"), "first", 1500));
    MakeFile(path, "first", 1500);
    StoreFileRecord(path, ServiceVersion(QStringLiteral("/c.bin")), 1500, 5);
    ASSERT_EQ(ServiceVersion(QStringLiteral("/c.bin")), QStringLiteral("1"));
    ModifyLocal(path, "edited here", 1700);

    Commit(FakeAction::Move, QStringLiteral("/c.bin"), {}, QStringLiteral("/e.bin"));
    Commit(FakeAction::Add, QStringLiteral("/c.bin"), "theirs");
    ASSERT_EQ(ServiceVersion(QStringLiteral("/c.bin")), QStringLiteral("1")) << "the new file starts over";

    {
        // A pull that fails leaves the commit waiting.
        JournalStandIn failing(flight_.Barrier(), nullptr, false);
        Drive();
    }
    EXPECT_EQ(ServiceContent(QStringLiteral("/c.bin")), "theirs");
    EXPECT_EQ(OpenRowCount(), 1) << Joined(RowStates());
    RetriesDue();
    {
        JournalStandIn journal(flight_.Barrier(), [&] { EXPECT_GE(ReplayOnward(), 0); });
        Drive();
    }
    ASSERT_GE(ReplayOnward(), 0);  // what a later pull finds, if anything
    DriveWithRetries();
    ASSERT_GE(ReplayOnward(), 0);
    DriveWithRetries();

    EXPECT_EQ(Joined(ServiceContents()), "edited here\ntheirs");
    EXPECT_EQ(Joined(LocalTree()), Joined(ServiceTree()));
    EXPECT_EQ(ServiceContent(QStringLiteral("/c.bin")), "theirs");
    EXPECT_EQ(ServiceContent(QStringLiteral("/e.bin")), "edited here");
    EXPECT_EQ(LocalContent(QStringLiteral("\\e.bin")), "edited here");
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where status in (0, 1, 3, 5, 6, 7)")), 0)
        << Joined(RowStates());
}

}  // namespace
