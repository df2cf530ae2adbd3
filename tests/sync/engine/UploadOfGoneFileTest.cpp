// A file written here and gone before its upload ran, while the service
// holds another computer's file under the same name: the service's file is
// not the one that went here, so it stays on the service and comes here.
// A file only moved away for a moment while its upload looked is sent all
// the same.

#include "tests/sync/EngineServiceFixture.h"

#include "foundation/db/PeltaDb.h"
#include "sync/rules/MountedFolder.h"
#include "tests/support/FileContents.h"
#include "tests/sync/HalfRecordedChange.h"

#include <gtest/gtest.h>

namespace {

// Each case has a file of its own in the mounted folder: "\fN.dat" here,
// "/fN.dat" on the service.
class UploadOfGoneFileTest : public EngineServiceFixture {
protected:
    void SetUp() override
    {
        EngineServiceFixture::SetUp();
        ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    }

    struct CaseFile {
        QString relative;
        QString servicePath;
    };

    CaseFile NextFile()
    {
        const QString name = QStringLiteral("f%1.dat").arg(++number_);
        return {QLatin1Char('\\') + name, QLatin1Char('/') + name};
    }

private:
    int number_ = 0;
};

// The other computer's file came here only as a conflict copy beside the
// file written here (nothing queued for it any more), or its download is
// still queued behind the upload. Either way the record the upload leaves
// behind has never been on the service.
TEST_F(UploadOfGoneFileTest, TheServicesFileUnderTheNameComesHereInsteadOfBeingForgotten)
{
    struct Case {
        const char* name;
        bool downloadQueued;
    };
    const Case cases[] = {
        {"kept as a conflict copy before", false},
        {"download queued behind the upload", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseFile file = NextFile();
        const QString& relative = file.relative;
        const QString& servicePath = file.servicePath;
        AddLocal(relative, "written here", 1000);
        ASSERT_TRUE(service_.State().SeedFile(UserId, servicePath, "written there, longer", 2000));
        if (c.downloadQueued) {
            PeltaRecVfsSyncFile record;
            record.kind = XFSFile;
            record.path = relative;
            ASSERT_TRUE(engine_->Db().RecGet(record));
            ASSERT_TRUE(engine_->Db().AddSyncRequest(record, XSYNCFileGet, false));
        }
        // Its removal never reaches the engine (lost in a restart, say).
        Remove(relative);
        DriveWithRetries();

        EXPECT_EQ(ServiceContent(servicePath), "written there, longer");
        EXPECT_EQ(ReadFileBytes(Local(relative)), "written there, longer");
        EXPECT_EQ(FileRecord(relative), (ServiceVersion(servicePath) + QStringLiteral("|2000|21")).toStdString());
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

// The upload found the file gone (moved away) and ended its row; the file
// was moved straight back, which the merging of the two moves hands on as
// a change of the file that leaves it as its record has it. The file is
// back either before the ended upload is looked at, or while the removal
// of its record waits for a download placed meanwhile.
TEST_F(UploadOfGoneFileTest, AFileMovedAwayAndBackDuringItsUploadStillReachesTheService)
{
    struct Case {
        const char* name;
        bool sentBefore;
        bool backWhileRemovalWaits;
    };
    const Case cases[] = {
        {"new file, back before the look", false, false},
        {"new file, back while the removal waits", false, true},
        {"changed file, back before the look", true, false},
        {"changed file, back while the removal waits", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseFile file = NextFile();
        const QString& relative = file.relative;
        const QString& servicePath = file.servicePath;
        const QString away = QStringLiteral("\\away.dat");
        const QByteArray content = c.sentBefore ? "changed here, to be sent" : "written here, to be sent";
        if (c.sentBefore) {
            AddLocal(relative, "sent before", 1000);
            DriveWithRetries();
            ASSERT_EQ(ServiceContent(servicePath), "sent before");
            ModifyLocal(relative, content, 1100);
        } else {
            AddLocal(relative, content, 1100);
        }
        const double last = Number(QStringLiteral("select max(rowid) from sync_request"));
        PeltaRecSyncRequest row = LoadRow(static_cast<int>(last));
        steps_->SetSyncJournal(row);

        Move(relative, away);
        if (c.backWhileRemovalWaits) {
            HalfRecordedChange download(flight_.LocalChanges());
            RequestSteps::Tally tally;
            ASSERT_TRUE(download.RaceWith([&] { steps_->Drive(row, tally); }, [&] { Move(away, relative); }));
        } else {
            ASSERT_TRUE(engine_->CancelRequest(row));
            Move(away, relative);
            engine_->UploadOfGoneFileCancelled(row);
        }
        engine_->FileModify(relative);
        DriveWithRetries();

        EXPECT_EQ(ServiceContent(servicePath), content);
        EXPECT_EQ(FileRecord(relative),
                  (ServiceVersion(servicePath) + QStringLiteral("|1100|") + QString::number(content.size())).toStdString());
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

// A file that never reached the service, moved away and back before its
// add ran, each move taken in on its own: the first drops its record and
// queues its deletion behind the add, so the second finds a new file at the
// name, which is sent after that deletion rather than left to the add
// before it.
TEST_F(UploadOfGoneFileTest, ANewFileMovedAwayAndBackBeforeItsAddRanReachesTheService)
{
    const CaseFile file = NextFile();
    const QString away = QStringLiteral("\\away.dat");
    AddLocal(file.relative, "written here", 1100);
    Move(file.relative, away);
    ASSERT_TRUE(engine_->FileRename(file.relative, away));
    Move(away, file.relative);
    ASSERT_TRUE(engine_->FileRename(away, file.relative));
    DriveWithRetries();

    EXPECT_EQ(ServiceContent(file.servicePath), "written here");
    EXPECT_EQ(ServiceContent(QStringLiteral("/away.dat")), "(none)");
    EXPECT_EQ(FileRecord(file.relative), (ServiceVersion(file.servicePath) + QStringLiteral("|1100|12")).toStdString());
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// An edit registered, its commit sent, and the engine stopped before the
// answer came; the file was then moved away here and the move reached the
// service before the commit landed under the old name. The ended upload
// takes the landing away again, whether or not the service still has it
// there when the upload is looked at.
TEST_F(UploadOfGoneFileTest, AnUnansweredCommitLandingAfterTheMoveLeavesNothingUnderTheOldName)
{
    struct Case {
        const char* name;
        bool landed;
    };
    const Case cases[] = {
        {"landed before the upload is looked at", true},
        {"never landed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseFile file = NextFile();
        const QString moved = QStringLiteral("\\moved%1.dat").arg(c.landed ? 1 : 2);
        const QString movedOnService = QStringLiteral("/moved%1.dat").arg(c.landed ? 1 : 2);
        AddLocal(file.relative, "sent before", 1000);
        DriveWithRetries();
        ASSERT_EQ(ServiceContent(file.servicePath), "sent before");
        ModifyLocal(file.relative, "changed here", 1100);
        PeltaRecSyncRequest edit =
            LoadRow(static_cast<int>(Number(QStringLiteral("select max(rowid) from sync_request"))));
        steps_->SetSyncJournal(edit);
        ASSERT_FALSE(LoadRow(edit.rowid).sync_journal_key.isEmpty());

        Move(file.relative, moved);
        ASSERT_TRUE(engine_->FileRename(file.relative, moved));
        PeltaRecSyncRequest move = LoadRow(static_cast<int>(
            Number(QStringLiteral("select max(rowid) from sync_request where action=%1").arg(XSYNCFileMove))));
        RequestSteps::Tally tally;
        steps_->Drive(move, tally);
        ASSERT_EQ(ServiceContent(file.servicePath), "(none)");
        if (c.landed)
            OtherAgentCommits(FakeObjType::File, FakeAction::Add, file.servicePath, "changed here", {}, 1100);
        DriveWithRetries();

        EXPECT_EQ(ServiceContent(file.servicePath), "(none)");
        EXPECT_EQ(ServiceContent(movedOnService), "changed here");
        EXPECT_EQ(FileRecord(file.relative), "");
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

}  // namespace
