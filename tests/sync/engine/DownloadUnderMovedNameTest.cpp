// A download of a file that the user has just moved away here, the move's
// event not taken in yet: the download must not put the service's content
// under the old name, where the move would leave it without a record and
// carry the record (then describing the download) to the new name.

#include "tests/sync/EngineServiceFixture.h"

#include "foundation/db/PeltaDb.h"
#include "tests/support/FileContents.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

class DownloadUnderMovedNameTest : public EngineServiceFixture {
protected:
    // x.txt went up from here, then another agent edited it; its download
    // is queued as the journal replay queues it.
    void EditedThereAndQueued()
    {
        AddLocal(QStringLiteral("\\x.txt"), "mine", 1000);
        Drive();
        ASSERT_EQ(ServiceContent(QStringLiteral("/x.txt")), "mine");
        OtherAgentEdits(QStringLiteral("/x.txt"), "theirs, longer", 3000);
        PeltaRecVfsSyncFile incoming;
        incoming.kind = XFSFile;
        incoming.path = QStringLiteral("\\x.txt");
        ASSERT_TRUE(engine_->Db().RecGet(incoming));
        ASSERT_TRUE(engine_->QueueFileGet(incoming));
    }

    int OpenRows()
    {
        return static_cast<int>(
            OpenRowCount());
    }

    // The edit there stays under the old name; the file moved here goes up
    // under the new one. Both sides agree, with a record for each file.
    void ExpectTheirsAtOldNameAndMovedAtNewName(const QByteArray& moved, std::int64_t mtime)
    {
        EXPECT_EQ(ReadFileBytes(Local(QStringLiteral("\\x.txt"))), "theirs, longer");
        EXPECT_EQ(ServiceContent(QStringLiteral("/x.txt")), "theirs, longer");
        EXPECT_EQ(FileRecord(QStringLiteral("\\x.txt")),
                  (ServiceVersion(QStringLiteral("/x.txt")) + QStringLiteral("|3000|14")).toStdString());
        EXPECT_EQ(ReadFileBytes(Local(QStringLiteral("\\y.txt"))), moved);
        EXPECT_EQ(ServiceContent(QStringLiteral("/y.txt")), moved);
        EXPECT_EQ(FileRecord(QStringLiteral("\\y.txt")), QStringLiteral("%1|%2|%3")
                                                               .arg(ServiceVersion(QStringLiteral("/y.txt")))
                                                               .arg(mtime)
                                                               .arg(moved.size())
                                                               .toStdString());
        EXPECT_EQ(OpenRows(), 0) << Joined(RowStates());
    }
};

TEST_F(DownloadUnderMovedNameTest, WaitsForTheMoveAndEndsWithBothFilesOnBothSides)
{
    EditedThereAndQueued();
    Move(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt"));
    flight_.Moves().Seen(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt"));
    Drive();
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("\\x.txt"))));

    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt")));
    flight_.Moves().TakenIn(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt"));
    DriveWithRetries(4);

    ExpectTheirsAtOldNameAndMovedAtNewName("mine", 1000);
}

// A move still listed whose old name holds the file again (moved back, or
// never taken in at all): nothing will carry the record away, so the
// download is not held back.
TEST_F(DownloadUnderMovedNameTest, AMoveListedWhileTheFileIsThereHoldsNothingBack)
{
    EditedThereAndQueued();
    flight_.Moves().Seen(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt"));
    Drive();

    EXPECT_EQ(ReadFileBytes(Local(QStringLiteral("\\x.txt"))), "theirs, longer");
    EXPECT_EQ(FileRecord(QStringLiteral("\\x.txt")),
              (ServiceVersion(QStringLiteral("/x.txt")) + QStringLiteral("|3000|14")).toStdString());
    EXPECT_EQ(OpenRows(), 0) << Joined(RowStates());
}

// The same race the other way round: the move is seen only after the
// download put the service's file under the old name, while an upload of
// the file changed here before it moved is still open there. The old name
// holds the download just as its record has it: that record stays with it,
// and what moved goes up as a new item.
TEST_F(DownloadUnderMovedNameTest, AMoveSeenAfterTheDownloadLeavesItsRecordToIt)
{
    EditedThereAndQueued();
    ModifyLocal(QStringLiteral("\\x.txt"), "mine, edited", 2000);
    Move(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt"));
    Drive(1);
    ASSERT_EQ(ReadFileBytes(Local(QStringLiteral("\\x.txt"))), "theirs, longer");

    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt")));
    DriveWithRetries(4);

    ExpectTheirsAtOldNameAndMovedAtNewName("mine, edited", 2000);
}

// A second download of the version already placed here (the journal taken
// in twice) fetches it again once the user moved the file away and waits for
// the move. The file moved was changed on its way, so the old name keeps its
// record for that download; a new file made there goes up over that version.
// When the waiting download goes on, the service no longer has the version it
// fetched: it must not put that back over the newer file.
TEST_F(DownloadUnderMovedNameTest, AWaitingDownloadOvertakenByAnUploadPutsNothingBack)
{
    EditedThereAndQueued();
    Drive();
    ASSERT_EQ(ReadFileBytes(Local(QStringLiteral("\\x.txt"))), "theirs, longer");
    PeltaRecVfsSyncFile placed;
    placed.kind = XFSFile;
    placed.path = QStringLiteral("\\x.txt");
    ASSERT_TRUE(engine_->Db().RecGet(placed));
    ASSERT_TRUE(engine_->QueueFileGet(placed));
    Move(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt"));
    flight_.Moves().Seen(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt"));
    Drive();
    ASSERT_FALSE(QFileInfo::exists(Local(QStringLiteral("\\x.txt"))));

    MakeFile(QStringLiteral("\\y.txt"), "changed on its way", 4000);
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt")));
    flight_.Moves().TakenIn(QStringLiteral("\\x.txt"), QStringLiteral("\\y.txt"));
    ModifyLocal(QStringLiteral("\\x.txt"), "made again", 5000);
    Drive();
    ASSERT_EQ(ServiceContent(QStringLiteral("/x.txt")), "made again");
    DriveWithRetries(4);

    EXPECT_EQ(ReadFileBytes(Local(QStringLiteral("\\x.txt"))), "made again");
    EXPECT_EQ(FileRecord(QStringLiteral("\\x.txt")),
              (ServiceVersion(QStringLiteral("/x.txt")) + QStringLiteral("|5000|10")).toStdString());
    EXPECT_EQ(ReadFileBytes(Local(QStringLiteral("\\y.txt"))), "changed on its way");
    EXPECT_EQ(ServiceContent(QStringLiteral("/y.txt")), "changed on its way");
    EXPECT_EQ(OpenRows(), 0) << Joined(RowStates());
}

// A file of the service's folder B still to come down when the user moves B
// here onto A, a name the service has a folder of its own under: the
// download goes along to the new name, where until the move reaches the
// service its file of that name is A's. Fetched then, A's file came down in
// place of B's, which was never fetched again and was lost.
TEST_F(DownloadUnderMovedNameTest, ADownloadCarriedByAFolderMoveWaitsForTheMove)
{
    MakeFolder(QStringLiteral("\\B"));
    engine_->FileAdd(QStringLiteral("\\B"), 1, false, false);
    AddLocal(QStringLiteral("\\B\\kept.txt"), "kept", 1000);
    Drive();
    ASSERT_EQ(ServiceContent(QStringLiteral("/B/kept.txt")), "kept");
    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/B/n.txt"), "from B");
    OtherAgentCommits(FakeObjType::Folder, FakeAction::Add, QStringLiteral("/A"));
    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/A/n.txt"), "from A, longer");
    PeltaRecVfsSyncFile incoming;
    incoming.kind = XFSFile;
    incoming.path = QStringLiteral("\\B\\n.txt");
    engine_->FillRecordKeys(incoming);
    ASSERT_TRUE(engine_->Db().RecAdd(incoming, false));
    ASSERT_TRUE(engine_->QueueFileGet(incoming));

    Move(QStringLiteral("\\B"), QStringLiteral("\\A"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\B"), QStringLiteral("\\A")));
    // The carried download, should it come before the move.
    PeltaRecSyncRequest download = LoadRow(static_cast<int>(
        Number(QStringLiteral("select rowid from sync_request where action=") + QString::number(XSYNCFileGet))));
    ASSERT_EQ(download.path, QStringLiteral("\\A\\n.txt"));
    EXPECT_FALSE(engine_->GetFileCheck(download, true));
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("\\A\\n.txt"))));

    DriveWithRetries(4);
    PrepareReplay();
    ReplayOnward();
    DriveWithRetries(4);
    const QStringList here = TreeListing::Contents(TreeListing::Local(SyncRoot(), {QLatin1Char('\\'), false}));
    EXPECT_TRUE(here.contains(QStringLiteral("from B"))) << Joined(here);
    EXPECT_TRUE(here.contains(QStringLiteral("kept"))) << Joined(here);
    EXPECT_TRUE(here.contains(QStringLiteral("from A, longer"))) << Joined(here);
    const QStringList there = TreeListing::Contents(TreeListing::Service(service_.State(), UserId, {QLatin1Char('\\'), false}));
    EXPECT_EQ(Joined(there), Joined(here));
}

}  // namespace
