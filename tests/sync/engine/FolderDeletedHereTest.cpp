// A folder removed or moved away here while another computer put a file
// into it there. That file was never here: the folder's deletion must not
// take it along on the service. It comes here instead, into the folder made
// again, and stays on both sides. After a move it comes here under the name
// the move gives it there, and the old name is not made again. A new file
// made here under a name that left reaches the service all the same.

#include "tests/sync/EngineServiceFixture.h"

#include "foundation/ProcessState.h"
#include "foundation/db/PeltaDb.h"
#include "sync/rules/MountedFolder.h"
#include "tests/support/FileContents.h"
#include "tests/sync/JournalStandIn.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <ostream>
#include <string>

namespace {

// When the journal entry of the other computer's file is replayed here: by
// a pull before the deletion comes up (the file is fetched and its folder
// made again for it), the same after the user made the folder again here,
// only by the pull the deletion itself asks for, or by that pull once a full
// resync, during which no pull runs, has ended.
enum class Replayed { BeforeTheDeletion, IntoTheFolderMadeAgain, ForTheDeletion, AfterAFullResync };

struct FolderDeletionCase {
    const char* name;
    Replayed replayed;
};

std::ostream& operator<<(std::ostream& out, const FolderDeletionCase& item)
{
    return out << item.name;
}

class FolderLeftHereTest : public EngineServiceFixture {
protected:
    void SetUp() override
    {
        EngineServiceFixture::SetUp();
        service_.State().SetClock(1000);
        ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    }
    void TearDown() override
    {
        ResyncRunning = false;
        EngineServiceFixture::TearDown();
    }

    QByteArray LocalContent(const QString& relative) const
    {
        return QFileInfo(Local(relative)).isFile() ? ReadFileBytes(Local(relative)) : QByteArray("(none)");
    }

    // The open row that the condition picks, as the worker would take it.
    PeltaRecSyncRequest OpenRow(const QString& condition)
    {
        return LoadRow(
            int(Number(QStringLiteral("select rowid from sync_request where commit_time is null and ") + condition)));
    }

    // Rows not ended yet, of one action or of any.
    double OpenRows(int action = -1)
    {
        QString sql = QStringLiteral("select count(*) from sync_request where status in (0, 1, 3, 5, 6, 7)");
        if (action >= 0)
            sql += QStringLiteral(" and action=") + QString::number(action);
        return Number(sql);
    }

    // \Old made here and on the service, the position past its add.
    void SyncedFolder()
    {
        MakeFolder(QStringLiteral("\\Old"));
        engine_->FileAdd(QStringLiteral("\\Old"), 0, false, false);
        Drive();
        ASSERT_TRUE(ServiceItem(QStringLiteral("/Old")).has_value());
        ASSERT_GE(ReplayOnward(), 0);
    }
};

class FolderDeletedHereTest : public FolderLeftHereTest, public ::testing::WithParamInterface<FolderDeletionCase> {};

TEST_P(FolderDeletedHereTest, KeepsAFileAddedThereMeanwhile)
{
    const FolderDeletionCase& item = GetParam();
    SyncedFolder();

    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/Old/notes.md"), "notes there", {}, 3000);
    Remove(QStringLiteral("\\Old"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\Old")));
    if (item.replayed == Replayed::IntoTheFolderMadeAgain) {
        MakeFolder(QStringLiteral("\\Old"));
        engine_->FileAdd(QStringLiteral("\\Old"), 1, false, false);
    }
    if (item.replayed == Replayed::BeforeTheDeletion || item.replayed == Replayed::IntoTheFolderMadeAgain) {
        ASSERT_GE(ReplayOnward(), 0);
        ASSERT_EQ(LocalContent(QStringLiteral("\\Old\\notes.md")), "notes there");
        // A folder made for the service's file is the service's: not added
        // there, as if the user had made it.
        const int adds = item.replayed == Replayed::IntoTheFolderMadeAgain ? 1 : 0;
        EXPECT_EQ(OpenRows(XSYNCFolderAdd), adds) << Joined(RowStates());
        Drive();
    } else {
        JournalStandIn journal(flight_.Barrier(), [&] { EXPECT_GE(ReplayOnward(), 0); });
        if (item.replayed == Replayed::AfterAFullResync) {
            ResyncRunning = true;
            Drive();
            EXPECT_EQ(ServiceContent(QStringLiteral("/Old/notes.md")), "notes there");
            ResyncRunning = false;
            RetriesDue();
        }
        Drive();
        EXPECT_TRUE(journal.Pulled()) << "the deletion went without the journal replayed";
    }
    ASSERT_GE(ReplayOnward(), 0);  // what a later pull finds, if anything
    DriveWithRetries();

    EXPECT_EQ(ServiceContent(QStringLiteral("/Old/notes.md")), "notes there");
    EXPECT_EQ(LocalContent(QStringLiteral("\\Old\\notes.md")), "notes there");
    EXPECT_EQ(OpenRows(), 0) << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderDeletedHereTest,
                         ::testing::Values(FolderDeletionCase{"ReplayedBeforeTheDeletion", Replayed::BeforeTheDeletion},
                                           FolderDeletionCase{"ReplayedIntoTheFolderMadeAgain",
                                                              Replayed::IntoTheFolderMadeAgain},
                                           FolderDeletionCase{"ReplayedForTheDeletion", Replayed::ForTheDeletion},
                                           FolderDeletionCase{"ReplayedAfterAFullResync", Replayed::AfterAFullResync}),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder moved here and the move not yet sent when the file's entry is
// replayed: the move takes the file along there, and it comes here under
// the new name once the move is done.
TEST_F(FolderLeftHereTest, AFileAddedThereFollowsTheFoldersMoveHere)
{
    SyncedFolder();
    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/Old/notes.md"), "notes there", {}, 3000);
    Move(QStringLiteral("\\Old"), QStringLiteral("\\Docs"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Old"), QStringLiteral("\\Docs")));
    ASSERT_GE(ReplayOnward(), 0);
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("\\Old"))));

    DriveWithRetries();
    ASSERT_GE(ReplayOnward(), 0);
    DriveWithRetries();
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("\\Old"))));
    EXPECT_FALSE(ServiceItem(QStringLiteral("/Old")).has_value());
    EXPECT_EQ(ServiceContent(QStringLiteral("/Docs/notes.md")), "notes there");
    EXPECT_EQ(LocalContent(QStringLiteral("\\Docs\\notes.md")), "notes there");
    EXPECT_EQ(OpenRows(), 0) << Joined(RowStates());
}

// A file made here whose upload has not run yet (the add of a file made with
// its folder, or an edit of a file alone) leaves here: removed, or moved
// away - the move taken in as it came, or the old name's removal taken
// first, or the file's row run while the move is seen but not yet taken in
// and the move sent while the row waits. The user then makes a new file
// under the old name, in a folder of the old name made again. The new file
// ends on the service and recorded as it is here, whatever the deletion or
// move of what left takes along there; what moved keeps its content under
// the new name.
TEST_F(FolderLeftHereTest, ANewFileUnderTheNameOfOneThatLeftReachesTheService)
{
    struct Case {
        const char* name;
        bool alone;            // the file alone left, else its folder
        bool moved;            // else removed
        bool removalFirst;     // the old name's removal is taken before the move
        bool registeredFirst;  // the old name's row meets the new file before the move is taken in, and waits
    };
    const Case cases[] = {
        {"its folder removed", false, false, false, false},
        {"its folder moved away", false, true, false, false},
        {"its folder moved away, the removal taken first", false, true, true, false},
        {"its folder moved away, the row run before the move is taken in", false, true, false, true},
        {"the file alone removed", true, false, false, false},
        {"the file alone moved away", true, true, false, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        const QString folder = QStringLiteral("\\Old") + QString::number(number);
        const QString file = folder + QStringLiteral("\\a.txt");
        const QString leaving = c.alone ? file : folder;
        const QString movedTo =
            c.alone ? folder + QStringLiteral("\\b.txt") : QStringLiteral("\\New") + QString::number(number);
        MakeFolder(folder);
        engine_->FileAdd(folder, 1, false, false);
        AddLocal(file, "first", 1000);
        if (c.alone) {
            DriveWithRetries();
            ModifyLocal(file, "edited", 1500);
        } else {
            Drive(1);
            ASSERT_FALSE(ServiceItem(TreeListing::ServicePathOf(file)).has_value());
        }
        ASSERT_TRUE(ServiceItem(TreeListing::ServicePathOf(folder)).has_value());

        if (c.moved)
            Move(leaving, movedTo);
        else
            Remove(leaving);
        if (c.registeredFirst) {
            flight_.Moves().Seen(leaving, movedTo);
            MakeFolder(folder);
            MakeFile(file, "second", 2000);
            PeltaRecSyncRequest row = OpenRow(QStringLiteral("path=") + PeltaRec::Literal(file));
            RequestSteps::Tally tally;
            steps_->Handle(row, tally);
        }
        if (!c.moved || c.removalFirst)
            ASSERT_TRUE(engine_->FileRemove(leaving));
        if (c.moved) {
            EXPECT_TRUE(engine_->FileRename(leaving, movedTo));
            flight_.Moves().TakenIn(leaving, movedTo);
        }
        if (c.registeredFirst) {
            // The move reaches the service while that row waits.
            PeltaRecSyncRequest move = OpenRow(QStringLiteral("action=") + QString::number(XSYNCFolderMove));
            RequestSteps::Tally tally;
            steps_->Drive(move, tally);
            ASSERT_TRUE(ServiceItem(TreeListing::ServicePathOf(movedTo)).has_value());
        }

        if (!c.alone) {
            MakeFolder(folder);
            engine_->FileAdd(folder, 1, false, false);
        }
        AddLocal(file, "second", 2000);
        DriveWithRetries();
        // Recorded by the engine when it sends the file, not left to a pull
        // of the journal that may pass the entry while the row is still open.
        const std::string sent = FileRecord(file);
        EXPECT_TRUE(sent.size() > 1 && sent.front() != '|' && sent.substr(sent.find('|')) == "|2000|6")
            << "record: " << sent;
        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries();

        EXPECT_EQ(ServiceContent(TreeListing::ServicePathOf(file)), "second");
        EXPECT_EQ(FileRecord(file), sent);
        if (c.moved) {
            const QString movedFile = c.alone ? movedTo : movedTo + QStringLiteral("\\a.txt");
            EXPECT_EQ(ServiceContent(TreeListing::ServicePathOf(movedFile)), c.alone ? "edited" : "first");
        }
        EXPECT_EQ(OpenRows(), 0) << Joined(RowStates());
    }
}

// A folder deleted here and made again under the same name before the
// deletion reached the service: the folder made again is a new one. It
// stays empty, or holds what the user put into it, on both sides, and the
// old content goes there as a deletion would take it - also when the new
// folder's rows are taken before the deletion (the deletion waiting its
// turn, say for the journal), which made the deletion find the folder there
// again and bring the old content back.
TEST_F(FolderLeftHereTest, AFolderMadeAgainBeforeItsDeletionWentUpStartsEmpty)
{
    struct Case {
        const char* name;
        bool newFile;      // the user puts a file into the folder made again
        bool takenFirst;   // the new folder's rows are taken before the deletion
    };
    const Case cases[] = {
        {"empty, rows in turn", false, false},
        {"empty, its add taken first", false, true},
        {"with a new file, rows in turn", true, false},
        {"with a new file, its rows taken first", true, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        const QString folder = QStringLiteral("\\Old") + QString::number(number);
        const QString old = folder + QStringLiteral("\\old.txt");
        const QString made = folder + QStringLiteral("\\new.txt");
        MakeFolder(folder);
        engine_->FileAdd(folder, 0, false, false);
        AddLocal(old, "old", 1000);
        DriveWithRetries();
        ASSERT_EQ(ServiceContent(TreeListing::ServicePathOf(old)), "old");
        ASSERT_GE(ReplayOnward(), 0);

        Remove(folder);
        ASSERT_TRUE(engine_->FileRemove(folder));
        MakeFolder(folder);
        engine_->FileAdd(folder, 1, false, false);
        if (c.newFile)
            AddLocal(made, "new", 2000);
        if (c.takenFirst) {
            for (const QString& rowid : Rows(QStringLiteral("select rowid from sync_request where action<>") +
                                              QString::number(XSYNCFolderDel) +
                                              QStringLiteral(" and commit_time is null and status<10 order by rowid"))) {
                PeltaRecSyncRequest row = LoadRow(rowid.toInt());
                RequestSteps::Tally tally;
                steps_->Drive(row, tally);
            }
        }
        DriveWithRetries();
        ASSERT_GE(ReplayOnward(), 0);
        DriveWithRetries();

        EXPECT_TRUE(ServiceItem(TreeListing::ServicePathOf(folder)).has_value());
        EXPECT_EQ(ServiceContent(TreeListing::ServicePathOf(old)), "(none)");
        EXPECT_EQ(LocalContent(old), "(none)");
        EXPECT_EQ(ServiceContent(TreeListing::ServicePathOf(made)), c.newFile ? "new" : "(none)");
        EXPECT_EQ(LocalContent(made), c.newFile ? "new" : "(none)");
        EXPECT_EQ(OpenRows(), 0) << Joined(RowStates());
    }
}

}  // namespace
