// Request rows driven through the fake service: registration, transfer and
// commit of local changes, and what each of the service's error messages does
// to a row.

#include "tests/sync/EngineServiceFixture.h"

#include "fakeservice/FormDecoder.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/text/PeltaJSON.h"
#include "sync/engine/IncomingFetches.h"
#include "sync/rules/LocalChangeLock.h"
#include "sync/rules/MountedFolder.h"
#include "tests/support/FileContents.h"
#include "tests/support/WaitUntil.h"
#include "tests/sync/JournalStandIn.h"
#include "tests/sync/TreeListing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <thread>

namespace {

// The service answers the method's next call with an HTTP 500 without
// carrying it out.
void RefuseNext(FakeService& service, const char* method)
{
    Fault refused = Fault::Http500();
    refused.processed = false;
    service.Faults().SetNext(method, refused);
}

class RequestRowsTest : public EngineServiceFixture {
protected:
    // The folder and its file go up.
    void SyncedFolderWithFile(const QString& folder, const QString& file, const QByteArray& content)
    {
        MakeFolder(folder);
        engine_->FileAdd(folder, 0, false, false);
        AddLocal(file, content, 1000);
        Drive();
    }

    // The folder and its file ("content") go up; then the folder is renamed
    // here, and its move fails once and waits for its retry.
    void RenameWithAFailedMove(const QString& folder, const QString& renamed, const QString& file)
    {
        SyncedFolderWithFile(folder, folder + file.mid(renamed.size()), "content");
        Move(folder, renamed);
        ASSERT_TRUE(engine_->FileRename(folder, renamed));
        RefuseNext(service_, "setSyncJournal");
        Drive();
        ASSERT_FALSE(ServiceItem(TreeListing::ServicePathOf(renamed)));
    }
};

TEST_F(RequestRowsTest, LocalChangesEndCommittedOnTheServiceWithItsVersions)
{
    MakeFolder(QStringLiteral("\\Docs"));
    AddLocal(QStringLiteral("\\Docs\\a.txt"), "first content", 1000);
    AddLocal(QStringLiteral("\\O'Brien's.txt"), "quoted", 1100);
    Drive();

    ASSERT_TRUE(ServiceItem(QStringLiteral("/Docs")));
    ASSERT_TRUE(ServiceItem(QStringLiteral("/Docs/a.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/Docs/a.txt")), "first content");
    EXPECT_EQ(ServiceItem(QStringLiteral("/Docs/a.txt"))->localMtime, 1000);
    EXPECT_EQ(ServiceContent(QStringLiteral("/O'Brien's.txt")), "quoted");
    EXPECT_EQ(FileRecord(QStringLiteral("\\Docs\\a.txt")),
              (ServiceVersion(QStringLiteral("/Docs/a.txt")) + QStringLiteral("|1000|13")).toStdString());
    // Every row is finished: committed, and the folder's second add found
    // the folder there already.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where status<>4 or commit_time is null")), 0)
        << Joined(RowStates());
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_folder where version=''")), 0);

    ModifyLocal(QStringLiteral("\\Docs\\a.txt"), "second, longer content", 2000);
    Move(QStringLiteral("\\O'Brien's.txt"), QStringLiteral("\\moved.txt"));
    engine_->FileRename(QStringLiteral("\\O'Brien's.txt"), QStringLiteral("\\moved.txt"));
    Drive();

    EXPECT_EQ(ServiceContent(QStringLiteral("/Docs/a.txt")), "second, longer content");
    EXPECT_EQ(FileRecord(QStringLiteral("\\Docs\\a.txt")),
              (ServiceVersion(QStringLiteral("/Docs/a.txt")) + QStringLiteral("|2000|22")).toStdString());
    EXPECT_FALSE(ServiceItem(QStringLiteral("/O'Brien's.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/moved.txt")), "quoted");

    Remove(QStringLiteral("\\moved.txt"));
    engine_->FileRemove(QStringLiteral("\\moved.txt"));
    Remove(QStringLiteral("\\Docs"));
    engine_->FileRemove(QStringLiteral("\\Docs"));
    Drive();
    EXPECT_FALSE(ServiceItem(QStringLiteral("/moved.txt")));
    EXPECT_FALSE(ServiceItem(QStringLiteral("/Docs")));
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

}  // namespace

namespace {

// The kind of row a case drives; rows it needs first are committed before.
enum class Kind { FileAdd, FileDel, FileMove, FileGet, FolderAdd, FolderDel, FolderMove, NoAction };

struct ErrorCase {
    const char* name;
    Kind kind;
    const char* method;  // the call that answers with the message
    const char* message;
    int status;          // of the row afterwards
    int errCount;
    bool goneThere = false;  // another computer recycled the item before the message
};

class ServerErrorTest : public EngineServiceFixture, public ::testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override
    {
        EngineServiceFixture::SetUp();
        // A deletion goes only while the sync folder, empty then, is mounted.
        ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    }

    // Makes the case's row and returns its rowid.
    int Prepare(Kind kind)
    {
        switch (kind) {
        case Kind::FileAdd:
            AddLocal(QStringLiteral("\\a.txt"), "content", 1000);
            break;
        case Kind::FileDel:
            AddLocal(QStringLiteral("\\a.txt"), "content", 1000);
            Drive();
            Remove(QStringLiteral("\\a.txt"));
            engine_->FileRemove(QStringLiteral("\\a.txt"));
            break;
        case Kind::FileMove:
            AddLocal(QStringLiteral("\\a.txt"), "content", 1000);
            Drive();
            Move(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
            engine_->FileRename(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
            break;
        case Kind::FileGet: {
            EXPECT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/g.txt"), "remote", 500));
            StoreFileRecord(QStringLiteral("\\g.txt"), QString(), 0, 0);
            PeltaRecVfsSyncFile record;
            record.kind = XFSFile;
            record.path = QStringLiteral("\\g.txt");
            engine_->Db().RecGet(record);
            EXPECT_TRUE(engine_->Db().AddSyncRequest(record, XSYNCFileGet, false));
            break;
        }
        case Kind::FolderAdd:
            MakeFolder(QStringLiteral("\\F"));
            engine_->FileAdd(QStringLiteral("\\F"), 0, false, false);
            break;
        case Kind::FolderDel:
            MakeFolder(QStringLiteral("\\F"));
            engine_->FileAdd(QStringLiteral("\\F"), 0, false, false);
            Drive();
            Remove(QStringLiteral("\\F"));
            engine_->FileRemove(QStringLiteral("\\F"));
            break;
        case Kind::FolderMove:
            MakeFolder(QStringLiteral("\\F"));
            engine_->FileAdd(QStringLiteral("\\F"), 0, false, false);
            Drive();
            Move(QStringLiteral("\\F"), QStringLiteral("\\G"));
            engine_->FileRename(QStringLiteral("\\F"), QStringLiteral("\\G"));
            break;
        case Kind::NoAction:
            Run(QStringLiteral("insert into sync_request (key, sn, path, path2, agent_key, action, opt, status, "
                               "priority) values ('0123456789abcdef0123456789abcdef', '700001', '\\x', '', '") +
                AgentKey + QStringLiteral("', 0, '{}', 1, 0)"));
            break;
        }
        return static_cast<int>(Number(QStringLiteral("select max(rowid) from sync_request")));
    }

    QString TargetRow(int rowid) { return StatusAndErrors(rowid); }
};

TEST_P(ServerErrorTest, TheMessageGetsItsAction)
{
    const ErrorCase& c = GetParam();
    QuotaMaxFileSize = 100;
    QuotaTotal = 1000;
    const int target = Prepare(c.kind);
    if (c.goneThere) {
        const bool folder = c.kind == Kind::FolderDel;
        OtherAgentCommits(folder ? FakeObjType::Folder : FakeObjType::File, FakeAction::Recycle,
                          folder ? QStringLiteral("/F") : QStringLiteral("/a.txt"));
    }
    NextMessage(c.method, QString::fromUtf8(c.message));
    Drive();
    EXPECT_EQ(TargetRow(target), QStringLiteral("%1|%2").arg(c.status).arg(c.errCount)) << Joined(RowStates());
}

const ErrorCase kErrorCases[] = {
    {"ObjectPathErrorOnUpload", Kind::FileAdd, "setSyncJournal", "object path error", 1, 1},
    {"ObjectPathErrorOnDeletion", Kind::FileDel, "setSyncJournal", "object path error", 12, 0},
    {"QuotaFull", Kind::FileAdd, "setSyncJournal", "Quota 已滿", 1, 2},
    {"QuotaError", Kind::FileAdd, "commitSyncJournal", "Quota Error", 5, 2},
    {"ExpiredAtRegistration", Kind::FileAdd, "setSyncJournal", "sync_journal is expired or commited or fail", 1, 1},
    {"AgentKeyNotMatch", Kind::FileAdd, "commitSyncJournal", "agent_key not match in sync_journal", 1, 1},
    {"FileNotExistAtCommit", Kind::FileAdd, "commitSyncJournal", "file not exist", 5, 1},
    {"UnknownText", Kind::FileAdd, "setSyncJournal", "Object path error", 1, 1},
    {"TrailingBlank", Kind::FileAdd, "setSyncJournal", "object path error ", 1, 1},
    // "Gone already" ends a deletion only when the service no longer lists
    // the item.
    {"FileRecycledButListed", Kind::FileDel, "setSyncJournal", "file has been recycled", 1, 1},
    {"FileRecycled", Kind::FileDel, "setSyncJournal", "file has been recycled", 12, 0, true},
    {"FileNotFoundAtCommitButListed", Kind::FileDel, "commitSyncJournal", "file not found in metadata", 1, 1},
    {"FileNotFoundAtCommit", Kind::FileDel, "commitSyncJournal", "file not found in metadata", 12, 0, true},
    {"DestFileExists", Kind::FileMove, "setSyncJournal", "dest file exists", 12, 0},
    {"DownloadOfMissingFile", Kind::FileGet, "getFileCheck", "file not found in metadata", 12, 0},
    {"DownloadRefused", Kind::FileGet, "getFileCheck", "try later", 5, 1},
    {"FolderExists", Kind::FolderAdd, "setSyncJournal", "folder already exist", 4, 0},
    {"FolderRecycledAtCommitButListed", Kind::FolderDel, "commitSyncJournal", "folder has been recycled", 1, 1},
    {"FolderNotFoundButListed", Kind::FolderDel, "setSyncJournal", "folder not found in metadata", 1, 1},
    {"FolderNotFound", Kind::FolderDel, "setSyncJournal", "folder not found in metadata", 4, 0, true},
    {"DestFolderExists", Kind::FolderMove, "setSyncJournal", "dest folder exists", 12, 0},
    {"CachingExpired", Kind::NoAction, "setSyncJournal", "caching data expired or not set", 12, 0},
};

INSTANTIATE_TEST_SUITE_P(Messages, ServerErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace

namespace {

TEST_F(RequestRowsTest, AFullQuotaIsToldOnceAMinuteAndOnlyWithAKnownQuota)
{
    AddLocal(QStringLiteral("\\a.txt"), "content", 1000);
    NextMessage("setSyncJournal", QStringLiteral("Quota 已滿"));
    Drive();
    EXPECT_TRUE(notices_->Shown().isEmpty());  // no quota known yet

    QuotaMaxFileSize = 100;
    QuotaTotal = 1000;
    for (int round = 0; round < 2; ++round) {
        NextMessage("setSyncJournal", QStringLiteral("Quota 已滿"));
        RetriesDue();
        Drive();
    }
    EXPECT_EQ(notices_->Shown().size(), 1) << Joined(notices_->Shown());
    EXPECT_TRUE(status_->IsQuotaFull());
}

TEST_F(RequestRowsTest, AFileWhoseFolderTheServiceLacksRegistersTheFolderAtOnce)
{
    MakeFolder(QStringLiteral("\\Docs"));
    AddLocal(QStringLiteral("\\Docs\\a.txt"), "content", 1000);
    // The folder's own rows were lost: only the file's row is left.
    Run(QStringLiteral("update sync_request set status=12 where action=6"));
    Drive();
    EXPECT_TRUE(ServiceItem(QStringLiteral("/Docs")));
    EXPECT_FALSE(ServiceItem(QStringLiteral("/Docs/a.txt")));
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("PeltaSync:SyncObjectNow:commitSyncJournal:ok")));

    RetriesDue();
    Drive();
    EXPECT_EQ(ServiceContent(QStringLiteral("/Docs/a.txt")), "content");
}

// The service moved the folder away and the replay moved it here too while
// the file's upload was under way: the folder is not made again there.
TEST_F(RequestRowsTest, AFileWhoseFolderIsGoneHereTooMakesNoFolderOnTheService)
{
    MakeFolder(QStringLiteral("\\Docs"));
    AddLocal(QStringLiteral("\\Docs\\a.txt"), "content", 1000);
    Move(QStringLiteral("\\Docs"), QStringLiteral("\\Moved"));
    PeltaRecSyncRequest row = LoadRow(static_cast<int>(
        Number(QStringLiteral("select rowid from sync_request where action=") + QString::number(XSYNCFileAdd))));
    const std::size_t calls = service_.Calls().size();

    engine_->HandleJournalError(row, QStringLiteral("parent not exist"));
    EXPECT_EQ(service_.Calls().size(), calls);
    EXPECT_FALSE(ServiceItem(QStringLiteral("/Docs")));
}

// The service refuses a row for a folder that another computer moved away
// while the replay of that move is still to come here. The folder is looked
// at only after a pull of the journal begun after the refusal: the pull
// moves it here too, and it is not made again on the service under its old
// name. A pull that fails leaves the row to a later try, nothing made.
TEST_F(RequestRowsTest, AFolderTheServiceLacksIsLookedAtOnlyAfterTheJournalIsReplayed)
{
    struct Case {
        const char* name;
        bool folderRow;  // the row registers a folder inside, not a file
        bool pullAnswered;
    };
    const Case cases[] = {
        {"file, replayed", false, true},
        {"folder, replayed", true, true},
        {"file, pull failed", false, false},
        {"folder, pull failed", true, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("\\Docs") + QString::number(++number);
        MakeFolder(folder);
        int action = XSYNCFileAdd;
        QString path = folder + QStringLiteral("\\a.txt");
        if (c.folderRow) {
            action = XSYNCFolderAdd;
            path = folder + QStringLiteral("\\Sub");
            MakeFolder(path);
            engine_->FileAdd(path, 0, false, false);
        } else {
            AddLocal(path, "content", 1000);
        }
        PeltaRecSyncRequest row = LoadRow(static_cast<int>(
            Number(QStringLiteral("select rowid from sync_request where action=") + QString::number(action) +
                   QStringLiteral(" and path=") + PeltaRec::Literal(path))));
        ASSERT_NE(row.rowid, 0);
        const std::size_t calls = service_.Calls().size();
        {
            JournalStandIn journal(
                flight_.Barrier(), [&] { Move(folder, folder + QStringLiteral("Moved")); }, c.pullAnswered);
            engine_->HandleJournalError(row, QStringLiteral("parent not exist"));
            EXPECT_TRUE(journal.Pulled());
        }
        EXPECT_EQ(service_.Calls().size(), calls);
        EXPECT_FALSE(ServiceItem(QStringLiteral("/Docs") + QString::number(number)));
    }
}

TEST_F(RequestRowsTest, AFolderGoneLocallyIsCancelledWithoutAskingTheService)
{
    MakeFolder(QStringLiteral("\\F"));
    engine_->FileAdd(QStringLiteral("\\F"), 0, false, false);
    Remove(QStringLiteral("\\F"));
    PeltaRecSyncRequest row = LoadRow(1);
    const std::size_t calls = service_.Calls().size();
    EXPECT_FALSE(engine_->HandleJournalError(row, QStringLiteral("parent not exist")));
    EXPECT_EQ(service_.Calls().size(), calls);
    EXPECT_EQ(Joined(RowStates()), "6|12|0");
}

// A download the service no longer has (deleted there after the entry that
// queued it) leaves no record of a file that is not here either; a file that
// is here keeps its record.
TEST_F(RequestRowsTest, ADownloadTheServiceNoLongerHasDropsOnlyTheRecordOfAFileNotHere)
{
    MakeFile(QStringLiteral("\\here.txt"), "local", 500);
    for (const char* path : {"\\gone.txt", "\\here.txt"}) {
        StoreFileRecord(QString::fromUtf8(path), QStringLiteral("1"), 500, 5);
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = QString::fromUtf8(path);
        ASSERT_TRUE(engine_->Db().RecGet(record));
        ASSERT_TRUE(engine_->Db().AddSyncRequest(record, XSYNCFileGet, false));
    }
    Drive();

    EXPECT_EQ(Joined(RowStates()), "5|12|0\n5|12|0");
    EXPECT_EQ(Joined(Rows(QStringLiteral("select path from vfs_sync_file"))), "\\here.txt");
    EXPECT_EQ(FileRecord(QStringLiteral("\\here.txt")), "1|500|5");
}

// The file of an open upload row went before the row ran, its removal
// lost (in a restart, say): the row is cancelled, and the record goes too,
// with its deletion - one that never reached the service finds nothing
// there to delete.
TEST_F(RequestRowsTest, AnUploadOfAFileGoneMeanwhileTakesItsRecordAlong)
{
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    AddLocal(QStringLiteral("\\sent.txt"), "sent", 1000);
    Drive();
    ModifyLocal(QStringLiteral("\\sent.txt"), "changed", 2000);
    AddLocal(QStringLiteral("\\new.txt"), "new", 1000);
    Remove(QStringLiteral("\\sent.txt"));
    Remove(QStringLiteral("\\new.txt"));
    DriveWithRetries();

    EXPECT_EQ(Joined(RowStates()), "1|4|0\n2|12|1\n1|12|1\n3|4|0\n3|12|0");
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), 0);
    EXPECT_FALSE(ServiceItem(QStringLiteral("/sent.txt")));
    EXPECT_FALSE(ServiceItem(QStringLiteral("/new.txt")));
}

// The folder of a changed file is renamed here an instant before its upload
// row is taken, and the monitor has not reported the rename yet: the file is
// gone under the row's name. The row waits once; the rename, taken in, takes
// it along, and the change goes up under the new name.
TEST_F(RequestRowsTest, AnUploadWhoseFolderWasJustRenamedHereGoesUpUnderTheNewName)
{
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    SyncedFolderWithFile(QStringLiteral("\\Old"), QStringLiteral("\\Old\\b.txt"), "first");
    ModifyLocal(QStringLiteral("\\Old\\b.txt"), "changed here", 2000);
    Move(QStringLiteral("\\Old"), QStringLiteral("\\A"));
    Drive();
    ASSERT_EQ(OpenRowCount(), 1) << Joined(RowStates());

    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Old"), QStringLiteral("\\A")));
    DriveWithRetries();

    EXPECT_EQ(ServiceContent(QStringLiteral("/A/b.txt")), "changed here");
    EXPECT_FALSE(ServiceItem(QStringLiteral("/Old")));
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// A newer change of a file ends its modification row while the worker has
// the row in hand for its registration (the store replaces a modification
// still at registration). Whether the service's answer comes
// or is lost, the ended row stays ended and leaves no upload snapshot behind;
// the newer row carries the file up.
TEST_F(RequestRowsTest, AnUploadRowEndedDuringItsRegistrationLeavesNoSnapshot)
{
    for (const bool answerLost : {false, true}) {
        SCOPED_TRACE(answerLost ? "answer lost" : "answered");
        const QString path = answerLost ? QStringLiteral("\\dropped.txt") : QStringLiteral("\\answered.txt");
        AddLocal(path, "first", 1000);
        Drive();
        ModifyLocal(path, "second", 2000);
        const int taken = int(Number(QStringLiteral("select max(rowid) from sync_request")));
        PeltaRecSyncRequest row = LoadRow(taken);
        // Straight into the store, which replaces the modification it takes
        // for not started.
        RewriteAndQueueModification(path, "third!", 3000);
        if (answerLost)
            service_.Faults().SetNext("setSyncJournal", Fault::DropBeforeReply());

        RequestSteps::Tally tally;
        steps_->Drive(row, tally);
        EXPECT_FALSE(QFileInfo::exists(engine_->SnapshotOf(row)));
        EXPECT_EQ(Number(QStringLiteral("select status from sync_request where rowid=") + QString::number(taken)),
                  PeltaSync::RequestCancelled);

        DriveWithRetries();
        EXPECT_EQ(ServiceContent(TreeListing::ServicePathOf(path)), "third!");
        EXPECT_TRUE(QDir(engine_->CacheDir()).entryList({QStringLiteral("_*")}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A move and a deletion are registered with only their action's options:
// the service's version this side knew stays the row's own note, read before
// the row goes, and never reaches the service.
TEST_F(RequestRowsTest, MovesAndDeletionsAreSentWithoutTheVersionTheyKeep)
{
    AddLocal(QStringLiteral("\\kept.txt"), "kept", 1000);
    AddLocal(QStringLiteral("\\gone.txt"), "gone", 1000);
    Drive();
    Move(QStringLiteral("\\kept.txt"), QStringLiteral("\\renamed.txt"));
    engine_->FileRename(QStringLiteral("\\kept.txt"), QStringLiteral("\\renamed.txt"));
    Remove(QStringLiteral("\\gone.txt"));
    engine_->FileRemove(QStringLiteral("\\gone.txt"));
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where action in (3,4) and "
                                    "opt like '%\"version\"%' and commit_time is null")),
              2);
    const std::size_t before = service_.Calls().size();
    Drive();

    std::map<QString, FormFields> sent;
    const std::vector<FakeCall> calls = service_.Calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
        if (calls[i].method != "setSyncJournal")
            continue;
        const FormDecoder::Result form = FormDecoder::Decode(QByteArray::fromStdString(calls[i].body), false);
        ASSERT_TRUE(form.fields) << form.error.toStdString();
        sent[form.fields->Value(QStringLiteral("action"))] = *form.fields;
    }
    for (const char* action : {"move", "recycle"}) {
        SCOPED_TRACE(action);
        ASSERT_TRUE(sent.contains(QString::fromLatin1(action)));
        const XMap options = PeltaJSON::ParseToMap(sent[QString::fromLatin1(action)].Value(QStringLiteral("req_desc")));
        EXPECT_FALSE(options.contains(QStringLiteral("version")));
        EXPECT_TRUE(options.contains(QStringLiteral("local_mtime")));
    }
    EXPECT_FALSE(ServiceItem(QStringLiteral("/gone.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/renamed.txt")), "kept");
}

// A folder renamed here onto a name another computer gave a folder there
// meanwhile: the rename stands, whether the other computer's entries are
// replayed here before the move goes up or after its refusal. The folder's
// files join the other folder on both sides, a name both hold keeps both
// contents, the old name goes, and nothing is there twice.
TEST_F(RequestRowsTest, AFolderRenamedOntoAFolderMadeThereMeanwhileJoinsIt)
{
    PrepareReplay();
    for (const bool replayFirst : {false, true}) {
        SCOPED_TRACE(replayFirst ? "replayed first" : "refused first");
        const QString from = replayFirst ? QStringLiteral("\\A2") : QStringLiteral("\\A1");
        const QString to = replayFirst ? QStringLiteral("\\B2") : QStringLiteral("\\B1");
        const QString there = TreeListing::ServicePathOf(to);
        MakeFolder(from);
        AddLocal(from + QStringLiteral("\\a.txt"), "mine a", 1000);
        AddLocal(from + QStringLiteral("\\both.txt"), "mine both", 1000);
        Drive();
        ReplayOnward();
        OtherAgentCommits(FakeObjType::Folder, FakeAction::Add, there);
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, there + QStringLiteral("/b.txt"), "theirs b");
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, there + QStringLiteral("/both.txt"), "theirs both");
        Move(from, to);
        engine_->FileRename(from, to);
        if (replayFirst)
            ReplayOnward();
        for (int round = 0; round < 4; ++round) {
            DriveWithRetries();
            ReplayOnward();
        }

        const QStringList here = TreeListing::Local(SyncRoot(), {QLatin1Char('\\')});
        const QStringList service = TreeListing::Service(service_.State(), UserId, {QLatin1Char('\\')});
        EXPECT_EQ(here, service);
        QStringList contents;
        for (const QString& line : service) {
            EXPECT_FALSE(line.startsWith(from)) << line.toStdString();
            if (line.startsWith(to) && line.contains(QLatin1Char('|')))
                contents << line.section(QLatin1Char('|'), 1);
        }
        contents.sort();
        EXPECT_EQ(contents, (QStringList{QStringLiteral("mine a"), QStringLiteral("mine both"),
                                         QStringLiteral("theirs b"), QStringLiteral("theirs both")}))
            << Joined(service);
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

// A folder deleted here while another computer put a file into it that
// this side never heard of (a full walk that left the deleted folder alone
// stored its position past that file): the folder is not deleted there. The
// files the deletion knew go, in the version known; the other file stays
// and comes here.
TEST_F(RequestRowsTest, AFolderDeletionTakesOnlyTheFilesItKnew)
{
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());  // the sync folder ends empty
    MakeFolder(QStringLiteral("\\D"));
    AddLocal(QStringLiteral("\\D\\mine.txt"), "mine", 1000);
    AddLocal(QStringLiteral("\\D\\old.txt"), "old", 1000);
    Drive();
    OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/D/theirs.txt"), "theirs");
    OtherAgentEdits(QStringLiteral("/D/old.txt"), "edited there", 2000);
    Remove(QStringLiteral("\\D"));
    engine_->FileRemove(QStringLiteral("\\D"));
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/D/mine.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/D/theirs.txt")), "theirs");
    EXPECT_EQ(ServiceContent(QStringLiteral("/D/old.txt")), "edited there");
    EXPECT_EQ(TreeListing::Local(SyncRoot(), {QLatin1Char('/')}).join(QLatin1Char(' ')).toStdString(),
              "\\D/ \\D\\old.txt|edited there \\D\\theirs.txt|theirs");
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// A folder moved here twice: the first move's commit goes unanswered, and
// the second, sent while the service still has the first name, is refused
// and its folder goes up anew. The first move then lands on a name that is
// gone here, and the folder it left on the service is deleted after it, as
// after an add that landed for a folder gone here.
TEST_F(RequestRowsTest, AFolderMoveLandedOnANameGoneHereIsFollowedByItsDeletion)
{
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    MakeFolder(QStringLiteral("\\B"));
    engine_->FileAdd(QStringLiteral("\\B"), 0, false, false);
    Drive();
    ASSERT_TRUE(ServiceItem(QStringLiteral("/B")));
    Move(QStringLiteral("\\B"), QStringLiteral("\\A"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\B"), QStringLiteral("\\A")));
    Fault unanswered = Fault::DropBeforeReply();
    unanswered.processed = false;
    service_.Faults().SetNext("commitSyncJournal", unanswered);
    Drive();
    ASSERT_TRUE(ServiceItem(QStringLiteral("/B")));
    Move(QStringLiteral("\\A"), QStringLiteral("\\Old"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\A"), QStringLiteral("\\Old")));
    NextMessage("setSyncJournal", QStringLiteral("orig folder not found in metadata"));
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/A")));
    EXPECT_FALSE(ServiceItem(QStringLiteral("/B")));
    EXPECT_TRUE(ServiceItem(QStringLiteral("/Old")));
    EXPECT_EQ(Joined(TreeListing::Local(SyncRoot(), {QLatin1Char('/')})),
              Joined(TreeListing::Service(service_.State(), UserId, {QLatin1Char('/')})));
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// A folder made here whose add's commit goes unanswered, then moved here: the
// move is refused (the service has no folder yet) and the folder goes up
// anew under its new name. The held commit reaches the service late, and the
// same key committed again is answered as spent: the folder it made under
// the first name is deleted after it.
TEST_F(RequestRowsTest, AFolderAddWhoseHeldCommitLandedLateOnANameGoneHereIsFollowedByItsDeletion)
{
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    MakeFolder(QStringLiteral("\\B"));
    engine_->FileAdd(QStringLiteral("\\B"), 0, false, false);
    Fault unanswered = Fault::DropBeforeReply();
    unanswered.processed = false;
    service_.Faults().SetNext("commitSyncJournal", unanswered);
    Drive();
    ASSERT_FALSE(ServiceItem(QStringLiteral("/B")));
    const QStringList held = Rows(QStringLiteral(
        "select agent_key, sync_journal_key, sync_journal_key_checksum from sync_request where commit_time is null "
        "and status<10 and path='\\B'"));
    ASSERT_EQ(held.size(), 1) << Joined(RowStates());
    const QStringList key = held.front().split(QLatin1Char('|'));
    Move(QStringLiteral("\\B"), QStringLiteral("\\Old"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\B"), QStringLiteral("\\Old")));
    NextMessage("setSyncJournal", QStringLiteral("orig folder not found in metadata"));
    Drive();
    ASSERT_TRUE(service_.State().CommitSyncKey(UserId, key[0], key[1], key[2]).message.isEmpty());
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/B")));
    EXPECT_TRUE(ServiceItem(QStringLiteral("/Old")));
    EXPECT_EQ(Joined(TreeListing::Local(SyncRoot(), {QLatin1Char('/')})),
              Joined(TreeListing::Service(service_.State(), UserId, {QLatin1Char('/')})));
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

TEST_F(RequestRowsTest, ARefusedMoveAddsTheItemAnew)
{
    for (const char* message :
         {"orig file not found in metadata", "orig file has been recycled", "parent of dest not exist"}) {
        SCOPED_TRACE(message);
        const QString from = QStringLiteral("\\from-%1.txt").arg(QString::fromLatin1(message).left(4));
        const QString to = QStringLiteral("\\to-%1.txt").arg(QString::fromLatin1(message).left(4));
        AddLocal(from, "moved content", 1000);
        Drive();
        Move(from, to);
        engine_->FileRename(from, to);
        NextMessage("setSyncJournal", QString::fromLatin1(message));
        Drive();
        QString servicePath = to;
        servicePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
        ASSERT_TRUE(ServiceItem(servicePath));
        EXPECT_EQ(ServiceContent(servicePath), "moved content");
        EXPECT_EQ(FileRecord(to).substr(0, FileRecord(to).find('|')), ServiceVersion(servicePath).toStdString());
    }
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where action=4 and status<>12")), 0);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// Another agent put a file at the new name before the move was sent: the
// source must not stay on the service, and neither content is lost (the
// conflict between the two files is settled as any other).
TEST_F(RequestRowsTest, AMoveOntoAnotherAgentsFileLosesNothingAndLeavesNoSource)
{
    AddLocal(QStringLiteral("\\a.txt"), "mine", 1000);
    Drive();
    Move(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
    engine_->FileRename(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
    ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/b.txt"), "theirs", 3000));
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/a.txt")));
    const QString here = TreeListing::Local(SyncRoot(), {}).join(QLatin1Char('\n'));
    EXPECT_TRUE(here.contains(QStringLiteral("|mine")) && here.contains(QStringLiteral("|theirs")))
        << here.toStdString();
    const QString there = TreeListing::Service(service_.State(), UserId, {}).join(QLatin1Char('\n'));
    EXPECT_TRUE(there.contains(QStringLiteral("|mine"))) << there.toStdString();
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where path='\\a.txt'")), 0);
}

// The same, with the new name deleted here before the refused move comes
// back: the source must still not stay on the service, and the other
// agent's file is kept there and comes here.
TEST_F(RequestRowsTest, AMoveOntoAnotherAgentsFileOfANameDeletedHereLeavesNoSource)
{
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());  // the sync folder is empty a while
    AddLocal(QStringLiteral("\\a.txt"), "mine", 1000);
    Drive();
    Move(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
    engine_->FileRename(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
    Remove(QStringLiteral("\\b.txt"));
    engine_->FileRemove(QStringLiteral("\\b.txt"));
    ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/b.txt"), "theirs", 3000));
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/a.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/b.txt")), "theirs");
    EXPECT_EQ(TreeListing::Local(SyncRoot(), {}).join(QLatin1Char('\n')).toStdString(), "\\b.txt|theirs");
    EXPECT_EQ(Joined(Rows(QStringLiteral("select path, version from vfs_sync_file"))),
              (QStringLiteral("\\b.txt|") + ServiceVersion(QStringLiteral("/b.txt"))).toStdString());
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// The same, with the file moved on here to a third name before the refused
// move comes back: the service still has it under the first name, and its
// next move takes it from there. The other agent's file at the second name
// has the version this side knew of its own file there, so a move that
// still named the second name would carry that file off instead - also
// when the first move fails once and the second is taken while the first
// waits for its retry. That file stays there and comes here, though no
// record here stands for the second name any more - also when the move on
// is taken in only after the refusal came back, which then finds the second
// name recorded but empty.
struct MovedOnCase {
    const char* name;
    bool firstMoveFailsOnce;
    bool movedOnAfterRefusal;
};

std::ostream& operator<<(std::ostream& out, const MovedOnCase& item)
{
    return out << item.name;
}

class MovedOnHereTest : public RequestRowsTest, public ::testing::WithParamInterface<MovedOnCase> {};

TEST_P(MovedOnHereTest, AMoveOntoAnotherAgentsFileTakesTheFileFromTheFirstName)
{
    AddLocal(QStringLiteral("\\a.txt"), "mine", 1000);
    Drive();
    Move(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
    engine_->FileRename(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
    Move(QStringLiteral("\\b.txt"), QStringLiteral("\\c.txt"));
    const auto takeInMoveOn = [&] { engine_->FileRename(QStringLiteral("\\b.txt"), QStringLiteral("\\c.txt")); };
    if (!GetParam().movedOnAfterRefusal)
        takeInMoveOn();
    ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/b.txt"), "theirs", 3000));
    ASSERT_EQ(ServiceVersion(QStringLiteral("/b.txt")), ServiceVersion(QStringLiteral("/a.txt")));
    if (GetParam().firstMoveFailsOnce) {
        RefuseNext(service_, "setSyncJournal");
        Drive();
    }
    DriveWithRetries();
    if (GetParam().movedOnAfterRefusal) {
        takeInMoveOn();
        DriveWithRetries();
    }

    EXPECT_FALSE(ServiceItem(QStringLiteral("/a.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/b.txt")), "theirs");
    EXPECT_EQ(ServiceContent(QStringLiteral("/c.txt")), "mine");
    EXPECT_EQ(TreeListing::Local(SyncRoot(), {}).join(QLatin1Char('\n')).toStdString(),
              "\\b.txt|theirs\n\\c.txt|mine");
    EXPECT_EQ(FileRecord(QStringLiteral("\\b.txt")),
              (ServiceVersion(QStringLiteral("/b.txt")) + QStringLiteral("|3000|6")).toStdString());
    EXPECT_EQ(FileRecord(QStringLiteral("\\c.txt")),
              (ServiceVersion(QStringLiteral("/c.txt")) + QStringLiteral("|1000|4")).toStdString());
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(Cases, MovedOnHereTest,
                         ::testing::Values(MovedOnCase{"FirstMoveRefused", false, false},
                                           MovedOnCase{"FirstMoveFailsOnce", true, false},
                                           MovedOnCase{"MoveOnTakenInAfterTheRefusal", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file's move that the service refuses outright ("object path error")
// is made as a deletion of the old name and an add of the new one: the
// store never takes the refused move for done, and both sides end with the
// new name only.
TEST_F(RequestRowsTest, AFileMoveRefusedOutrightEndsWithTheNewNameOnly)
{
    AddLocal(QStringLiteral("\\from.txt"), "moved content", 1000);
    Drive();
    Move(QStringLiteral("\\from.txt"), QStringLiteral("\\to.txt"));
    engine_->FileRename(QStringLiteral("\\from.txt"), QStringLiteral("\\to.txt"));
    NextMessage("setSyncJournal", QStringLiteral("object path error"));
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/from.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/to.txt")), "moved content");
    EXPECT_EQ(FileRecord(QStringLiteral("\\to.txt")),
              (ServiceVersion(QStringLiteral("/to.txt")) + QStringLiteral("|1000|13")).toStdString());
    EXPECT_EQ(FileRecord(QStringLiteral("\\from.txt")), "");
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// A file renamed and changed here: the move's commit fails, and the change
// must not overtake it. Sent first, the edit would make the new name on the
// service on its own while the file is still there under its old name, and
// the move, when it comes, would bring the old content back under the new
// name wherever the new name has gone meanwhile.
TEST_F(RequestRowsTest, AChangeOfARenamedFileWaitsForTheMoveThatFailed)
{
    AddLocal(QStringLiteral("\\b.txt"), "moved content", 1000);
    Drive();
    Move(QStringLiteral("\\b.txt"), QStringLiteral("\\a.txt"));
    MakeFile(QStringLiteral("\\a.txt"), "changed after the move", 1100);
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\b.txt"), QStringLiteral("\\a.txt")));
    RefuseNext(service_, "commitSyncJournal");
    Drive();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/a.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/b.txt")), "moved content");

    DriveWithRetries();
    EXPECT_FALSE(ServiceItem(QStringLiteral("/b.txt")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/a.txt")), "changed after the move");
    EXPECT_EQ(TreeListing::Service(service_.State(), UserId, {}).size(), 1);
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// A file renamed here, then deleted here under its new name while the
// move's commit, which the service never carried out, waits for its retry.
// The deletion must not overtake the move: sent first, it finds nothing under
// the new name and ends, and the move then leaves the file there under that
// name for good.
TEST_F(RequestRowsTest, ADeletionOfAMovedFileWaitsForTheMoveThatFailed)
{
    AddLocal(QStringLiteral("\\b.txt"), "moved content", 1000);
    Drive();
    Move(QStringLiteral("\\b.txt"), QStringLiteral("\\a.txt"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\b.txt"), QStringLiteral("\\a.txt")));
    Fault dropped = Fault::DropBeforeReply();
    dropped.processed = false;
    service_.Faults().SetNext("commitSyncJournal", dropped);
    Drive();
    ASSERT_TRUE(ServiceItem(QStringLiteral("/b.txt")));
    Remove(QStringLiteral("\\a.txt"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\a.txt")));

    DriveWithRetries();
    EXPECT_EQ(Joined(TreeListing::Service(service_.State(), UserId, {})), "");
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), 0);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where status in (0, 1, 3, 5, 6, 7)")), 0)
        << Joined(RowStates());
}

TEST_F(RequestRowsTest, AFolderMoveWhoseSourceIsGoneAddsTheFolderAnew)
{
    MakeFolder(QStringLiteral("\\F"));
    engine_->FileAdd(QStringLiteral("\\F"), 0, false, false);
    Drive();
    Move(QStringLiteral("\\F"), QStringLiteral("\\G"));
    engine_->FileRename(QStringLiteral("\\F"), QStringLiteral("\\G"));
    NextMessage("setSyncJournal", QStringLiteral("orig folder not found in metadata"));
    Drive();
    EXPECT_TRUE(ServiceItem(QStringLiteral("/G")));
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where action=9 and status=12")), 1);
}

// A folder's move on the service takes a file (or a move's new folder)
// along: a row still to go then has to name the folder's new name, or the
// service refuses it and keeps the file under the folder's new name.
// A move refused for its source while a replayed folder move takes the row
// along (under the local change lock, as the replay does): the refusal is
// judged in the same hold of the lock, so the row, renamed by the time it
// is judged, goes again under its new names instead of being ended with its
// record left to be taken for a deletion there.
TEST_F(RequestRowsTest, AMoveRefusedWhileItsFolderMovesHereGoesAgainUnderTheNewNames)
{
    MakeFolder(QStringLiteral("\\B"));
    AddLocal(QStringLiteral("\\B\\a.txt"), "moved twice", 1000);
    Drive();
    Move(QStringLiteral("\\B\\a.txt"), QStringLiteral("\\B\\notes.md"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\B\\a.txt"), QStringLiteral("\\B\\notes.md")));
    const int rowid = int(Number(QStringLiteral("select max(rowid) from sync_request where action=4")));
    PeltaRecSyncRequest refused = LoadRow(rowid);

    std::optional<LocalChangeLock> replay(std::in_place, flight_.LocalChanges());
    std::thread worker([&] { engine_->HandleJournalError(refused, QStringLiteral("orig file not found in metadata")); });
    const bool reached = WaitUntil([this] { return flight_.LocalChanges().Waiting() > 0; });
    engine_->RowsFollowFolder(QStringLiteral("\\B"), QStringLiteral("\\Docs"), std::numeric_limits<int>::max());
    replay.reset();
    worker.join();

    ASSERT_TRUE(reached);
    EXPECT_EQ(Joined(Rows(QStringLiteral("select path, path2, status from sync_request where rowid=") +
                          QString::number(rowid))),
              "\\Docs\\notes.md|\\Docs\\a.txt|1");
}

// A file's move or deletion fails once and waits for its retry; meanwhile
// the file's old or new folder is renamed here. The folder's fresh move
// waits for the row queued before it: sent first, its answer may be lost,
// and the row would go under the old names before it learns of the move.
TEST_F(RequestRowsTest, ARowQueuedBeforeItsFolderMoveGoesFirst)
{
    struct Case {
        const char* name;
        QString folder;
        QString renamedFolder;
        QString from;
        QString to;           // empty: the file is deleted
        QString expected;     // service path of the file in the end, if any
        QStringList absent;   // service paths that must hold nothing
    };
    const Case cases[] = {
        {"moved out of the folder", QStringLiteral("\\Docs"), QStringLiteral("\\Old"), QStringLiteral("\\Docs\\c.txt"),
         QStringLiteral("\\c.txt"), QStringLiteral("/c.txt"),
         {QStringLiteral("/Old/c.txt"), QStringLiteral("/Docs/c.txt"), QStringLiteral("/Docs")}},
        {"moved into the folder", QStringLiteral("\\Inbox"), QStringLiteral("\\Kept"), QStringLiteral("\\a.txt"),
         QStringLiteral("\\Inbox\\a.txt"), QStringLiteral("/Kept/a.txt"),
         {QStringLiteral("/a.txt"), QStringLiteral("/Inbox/a.txt"), QStringLiteral("/Inbox")}},
        {"deleted in the folder", QStringLiteral("\\Trash"), QStringLiteral("\\Gone"), QStringLiteral("\\Trash\\x.txt"),
         {}, {}, {QStringLiteral("/Gone/x.txt"), QStringLiteral("/Trash/x.txt"), QStringLiteral("/Trash")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFolder(c.folder);
        engine_->FileAdd(c.folder, 0, false, false);
        AddLocal(c.from, "moved content", 1000);
        Drive();
        ASSERT_EQ(ServiceContent(TreeListing::ServicePathOf(c.from)), "moved content");

        if (c.to.isEmpty()) {
            Remove(c.from);
            ASSERT_TRUE(engine_->FileRemove(c.from));
        } else {
            Move(c.from, c.to);
            ASSERT_TRUE(engine_->FileRename(c.from, c.to));
        }
        RefuseNext(service_, "setSyncJournal");
        Drive();
        Move(c.folder, c.renamedFolder);
        ASSERT_TRUE(engine_->FileRename(c.folder, c.renamedFolder));
        Drive();
        ASSERT_FALSE(ServiceItem(TreeListing::ServicePathOf(c.renamedFolder)))
            << "the folder's move waits for the row queued before it";
        DriveWithRetries();

        if (!c.expected.isEmpty())
            EXPECT_EQ(ServiceContent(c.expected), "moved content");
        for (const QString& path : c.absent)
            EXPECT_FALSE(ServiceItem(path)) << path.toStdString();
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

// A file's move refused because another agent's file holds the new name,
// while a move of its old folder is queued here behind it: the old name's
// deletion comes after the folder's move on the service, and has to name the
// file where that move takes it.
TEST_F(RequestRowsTest, AnOldNameDeletedAfterARefusedMoveFollowsTheFolderMovedLater)
{
    SyncedFolderWithFile(QStringLiteral("\\Docs"), QStringLiteral("\\Docs\\c.txt"), "mine");
    Move(QStringLiteral("\\Docs\\c.txt"), QStringLiteral("\\c.txt"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Docs\\c.txt"), QStringLiteral("\\c.txt")));
    ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/c.txt"), "theirs", 3000));
    Move(QStringLiteral("\\Docs"), QStringLiteral("\\Old"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Docs"), QStringLiteral("\\Old")));
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/Old/c.txt")));
    EXPECT_TRUE(ServiceItem(QStringLiteral("/Old")));
    const QString there = TreeListing::Service(service_.State(), UserId, {}).join(QLatin1Char('\n'));
    EXPECT_TRUE(there.contains(QStringLiteral("|mine")) && there.contains(QStringLiteral("|theirs")))
        << there.toStdString();
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// A file's move that the service refuses is taken back here and the file
// added anew under its new name: the move's row ends, the record of the new
// name (which still describes the version of the old name) goes, and an add
// is queued. A download of the new name running meanwhile tests the file
// against its record and the open rows: at no moment may the file look like
// the service's there, or the download replaces the moved content with
// another agent's file.
TEST_F(RequestRowsTest, ARefusedMoveNeverLeavesTheMovedFileLookingLikeTheServices)
{
    const QString refusals[] = {QStringLiteral("dest file exists"), QStringLiteral("orig file not found in metadata")};
    constexpr int kRounds = 10;
    for (const QString& refusal : refusals) {
        SCOPED_TRACE(refusal.toStdString());
        const QString stem = refusal.left(4);
        int replaceable = 0;
        for (int round = 0; round < kRounds; ++round) {
            const QString from = QStringLiteral("\\%1 a%2.txt").arg(stem).arg(round);
            const QString to = QStringLiteral("\\%1 b%2.txt").arg(stem).arg(round);
            MakeFile(from, "mine", 1000);
            StoreFileRecord(from, QStringLiteral("2"), 1000, 4);
            Move(from, to);
            ASSERT_TRUE(engine_->FileRename(from, to));
            const int moveRow = int(Number(QStringLiteral("select max(rowid) from sync_request where path='") + to +
                                           QStringLiteral("' and action=") + QString::number(XSYNCFileMove)));
            PeltaRecSyncRequest move = LoadRow(moveRow);

            std::atomic<bool> handled{false};
            std::thread refused([&] {
                engine_->HandleJournalError(move, refusal);
                handled = true;
            });
            // What a download's safe replace reads, as it reads it.
            while (!handled.load()) {
                const LocalChangeLock testing(flight_.LocalChanges());
                PeltaRecVfsSyncFile record;
                record.kind = XFSFile;
                record.path = to;
                if (engine_->Db().RecGet(record) && !record.version.isEmpty() && !engine_->LocalContentOpen(to))
                    ++replaceable;
            }
            refused.join();
        }
        EXPECT_EQ(replaceable, 0);
    }
}

// A folder's move fails once and waits for its retry; then a file in the
// folder is deleted or moved out of it here. That row names the file below
// the folder's new name, where the service has it only after the folder's
// move: it waits for that move instead of finding nothing there.
TEST_F(RequestRowsTest, ARowBelowAFoldersNewNameWaitsForTheFolderMoveThatFailed)
{
    struct Case {
        const char* name;
        QString folder;
        QString renamedFolder;
        QString file;
        QString movedTo;  // empty: the file is deleted
    };
    const Case cases[] = {
        {"deleted", QStringLiteral("\\A"), QStringLiteral("\\B"), QStringLiteral("\\B\\d.txt"), {}},
        {"moved out", QStringLiteral("\\C"), QStringLiteral("\\D"), QStringLiteral("\\D\\e.txt"),
         QStringLiteral("\\e.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenameWithAFailedMove(c.folder, c.renamedFolder, c.file);
        if (c.movedTo.isEmpty()) {
            Remove(c.file);
            ASSERT_TRUE(engine_->FileRemove(c.file));
        } else {
            Move(c.file, c.movedTo);
            ASSERT_TRUE(engine_->FileRename(c.file, c.movedTo));
        }
        DriveWithRetries();

        const QString servicePath = TreeListing::ServicePathOf(c.file);
        EXPECT_FALSE(ServiceItem(servicePath));
        if (!c.movedTo.isEmpty())
            EXPECT_EQ(ServiceContent(TreeListing::ServicePathOf(c.movedTo)), "content");
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

// A folder's move fails once and waits for its retry; meanwhile a file, or
// a folder with a file, is made in it here. Sent first, the add would find
// no parent on the service and make the folder there under its new name,
// onto which the service then refuses the move: the folder would stay there
// under its old name as well. The add waits for the move instead.
TEST_F(RequestRowsTest, AnAddBelowAFoldersNewNameWaitsForTheFolderMoveThatFailed)
{
    struct Case {
        const char* name;
        QString folder;
        QString renamedFolder;
        QString madeFolder;  // empty: only a file is added
        QString added;
    };
    const Case cases[] = {
        {"file", QStringLiteral("\\A"), QStringLiteral("\\B"), {}, QStringLiteral("\\B\\n.txt")},
        {"folder", QStringLiteral("\\C"), QStringLiteral("\\D"), QStringLiteral("\\D\\N"),
         QStringLiteral("\\D\\N\\n.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.renamedFolder + QStringLiteral("\\d.txt");
        RenameWithAFailedMove(c.folder, c.renamedFolder, file);
        if (!c.madeFolder.isEmpty()) {
            MakeFolder(c.madeFolder);
            engine_->FileAdd(c.madeFolder, 0, false, false);
        }
        AddLocal(c.added, "new", 2000);
        DriveWithRetries();

        EXPECT_FALSE(ServiceItem(TreeListing::ServicePathOf(c.folder)));
        EXPECT_EQ(ServiceContent(TreeListing::ServicePathOf(file)), "content");
        EXPECT_EQ(ServiceContent(TreeListing::ServicePathOf(c.added)), "new");
        EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
    }
}

// A rescan found a folder moved here under its new name before the move's
// event was taken in, and queued the folder's add before the move. Sent
// first, the add would make the folder there anew and the service would
// refuse the move onto it, keeping the folder under its old name: the add
// waits for the move instead.
TEST_F(RequestRowsTest, AnAddOfAFoldersNewNameQueuedBeforeItsMoveWaitsForTheMove)
{
    SyncedFolderWithFile(QStringLiteral("\\Old"), QStringLiteral("\\Old\\d.txt"), "content");
    Move(QStringLiteral("\\Old"), QStringLiteral("\\B"));
    engine_->FileAdd(QStringLiteral("\\B"), 1, false, false);
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\Old"), QStringLiteral("\\B")));
    DriveWithRetries();

    EXPECT_FALSE(ServiceItem(QStringLiteral("/Old")));
    EXPECT_EQ(ServiceContent(QStringLiteral("/B/d.txt")), "content");
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
}

// A commit answered "expired or committed" is settled from what the service
// holds: its version when it has the upload, a new registration otherwise.
TEST_F(RequestRowsTest, AnExpiredCommitIsSettledFromTheServicesState)
{
    AddLocal(QStringLiteral("\\kept.txt"), "committed before the reply was lost", 1000);
    NextMessage("commitSyncJournal", QStringLiteral("sync_journal is expired or commited or fail"), true);
    Drive();
    ASSERT_TRUE(ServiceItem(QStringLiteral("/kept.txt")));
    EXPECT_EQ(Joined(RowStates()), "1|4|0");
    EXPECT_EQ(FileRecord(QStringLiteral("\\kept.txt")),
              (ServiceVersion(QStringLiteral("/kept.txt")) + QStringLiteral("|1000|35")).toStdString());

    AddLocal(QStringLiteral("\\lost.txt"), "never committed", 1000);
    NextMessage("commitSyncJournal", QStringLiteral("sync_journal is expired or commited or fail"), false);
    Drive();
    EXPECT_FALSE(ServiceItem(QStringLiteral("/lost.txt")));
    EXPECT_EQ(Joined(RowStates()), "1|4|0\n1|1|1");
    EXPECT_EQ(FileRecord(QStringLiteral("\\lost.txt")), "|1000|15");

    RetriesDue();
    Drive();
    EXPECT_EQ(ServiceContent(QStringLiteral("/lost.txt")), "never committed");
    EXPECT_EQ(FileRecord(QStringLiteral("\\lost.txt")),
              (ServiceVersion(QStringLiteral("/lost.txt")) + QStringLiteral("|1000|15")).toStdString());
}

TEST_F(RequestRowsTest, ARowWithoutAHandlingForItsStatusEnds)
{
    MakeFolder(QStringLiteral("\\F"));
    engine_->FileAdd(QStringLiteral("\\F"), 0, false, false);
    Run(QStringLiteral("update sync_request set status=5"));
    Drive();
    EXPECT_EQ(Joined(RowStates()), "6|12|0");
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("has no handling at status 5, ended:\\F")));
}

TEST_F(RequestRowsTest, SavedStatusesKeepEveryTextAsItWas)
{
    AddLocal(QStringLiteral("\\a.txt"), "content", 1000);
    PeltaRecSyncRequest row = LoadRow(1);
    row.sync_journal_key = QStringLiteral("key'with'quotes");
    row.sync_journal_key_checksum = QStringLiteral("sum'");
    row.sync_journal_key_expire = 99;
    row.status = PeltaSync::RequestRegister;
    engine_->SaveRequestStatus(row);
    EXPECT_EQ(Joined(Rows(QStringLiteral(
                  "select status, sync_journal_key, sync_journal_key_checksum, sync_journal_key_expire "
                  "from sync_request"))),
              "1|key'with'quotes|sum'|99");

    row.opt = QStringLiteral(R"({"note":"it's"})");
    row.err_count = 3;
    engine_->ResetRequest(row);
    EXPECT_EQ(Joined(Rows(QStringLiteral("select opt, err_count from sync_request"))), R"({"note":"it's"}|3)");

    // Status 3 exists in memory only.
    row.status = PeltaSync::RequestCommit;
    engine_->SaveRequestStatus(row);
    EXPECT_EQ(Joined(Rows(QStringLiteral("select status from sync_request"))), "1");

    row.status = PeltaSync::RequestNoJournal;
    engine_->SaveRequestStatus(row);
    EXPECT_EQ(Joined(Rows(QStringLiteral("select status, sync_journal_key from sync_request"))), "0|");
}

TEST_F(RequestRowsTest, ATemporaryRequestTouchesNoRow)
{
    AddLocal(QStringLiteral("\\a.txt"), "content", 1000);
    PeltaRecSyncRequest temporary;
    temporary.path = QStringLiteral("\\a.txt");
    temporary.action = XSYNCFileGet;
    engine_->IncRequestErrCount(temporary);
    engine_->CancelRequest(temporary);
    EXPECT_EQ(temporary.err_count, 1);
    EXPECT_EQ(Joined(RowStates()), "1|1|0");
}

}  // namespace

namespace {

// Deletions made here against the service's state when they are sent, and
// adds still under way when their item goes here.
class DeletionOrderTest : public EngineServiceFixture {
protected:
    void SetUp() override
    {
        EngineServiceFixture::SetUp();
        ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    }

    QByteArray LocalContent(const QString& relative) const
    {
        return QFileInfo(Local(relative)).isFile() ? ReadFileBytes(Local(relative)) : QByteArray("(none)");
    }
    QStringList OpenRows()
    {
        return Rows(QStringLiteral("select action, path from sync_request where status in (0, 1, 3, 5, 6, 7)"));
    }
};

// A file deleted here goes on the service only in the version this side
// knew; another version there (edited, or added there while the file here
// never reached the service) stays and comes back here. So does another file
// that took the name there in the same version (the known one moved away,
// a new one added: versions begin again), told apart by its time; a file
// edited here before its deletion, whose edit never went, knows no such
// time and is deleted in the version known.
enum class Before { Synced, EditedThere, NewHereAddedThere, EditOnItsWayHere, TakenAgainThere, EditedHereFirst };

struct DeletionCase {
    const char* name;
    Before before;
    const char* serviceAfter;
};

std::ostream& operator<<(std::ostream& out, const DeletionCase& item)
{
    return out << item.name;
}

class FileDeletionTest : public DeletionOrderTest, public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(FileDeletionTest, OnlyTheVersionKnownHereIsDeleted)
{
    const DeletionCase& item = GetParam();
    AddLocal(QStringLiteral("\\a.txt"), "mine", 1000);
    if (item.before != Before::NewHereAddedThere)
        Drive();
    if (item.before == Before::EditedThere || item.before == Before::EditOnItsWayHere)
        OtherAgentEdits(QStringLiteral("/a.txt"), "theirs", 3000);
    if (item.before == Before::TakenAgainThere) {
        const QString known = ServiceVersion(QStringLiteral("/a.txt"));
        OtherAgentCommits(FakeObjType::File, FakeAction::Move, QStringLiteral("/a.txt"), {}, QStringLiteral("/b.txt"));
        OtherAgentCommits(FakeObjType::File, FakeAction::Add, QStringLiteral("/a.txt"), "theirs", {}, 3000);
        ASSERT_EQ(ServiceVersion(QStringLiteral("/a.txt")), known);
    }
    if (item.before == Before::EditedHereFirst)
        ModifyLocal(QStringLiteral("\\a.txt"), "mine, edited", 2000);
    if (item.before == Before::EditOnItsWayHere) {
        // Recorded and queued for download as the journal replay does.
        StoreFileRecord(QStringLiteral("\\a.txt"), ServiceVersion(QStringLiteral("/a.txt")), 3000, 6);
        PeltaRecVfsSyncFile incoming;
        incoming.kind = XFSFile;
        incoming.path = QStringLiteral("\\a.txt");
        ASSERT_TRUE(engine_->Db().RecGet(incoming));
        ASSERT_TRUE(engine_->QueueFileGet(incoming));
    }
    Remove(QStringLiteral("\\a.txt"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\a.txt")));
    if (item.before == Before::NewHereAddedThere)
        OtherAgentEdits(QStringLiteral("/a.txt"), "theirs", 3000);

    DriveWithRetries();
    EXPECT_EQ(ServiceContent(QStringLiteral("/a.txt")), item.serviceAfter);
    EXPECT_EQ(LocalContent(QStringLiteral("\\a.txt")), item.serviceAfter);
    const std::string record = ServiceItem(QStringLiteral("/a.txt"))
                                   ? (ServiceVersion(QStringLiteral("/a.txt")) + QStringLiteral("|3000|6")).toStdString()
                                   : std::string();
    EXPECT_EQ(FileRecord(QStringLiteral("\\a.txt")), record);
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDeletionTest,
                         ::testing::Values(DeletionCase{"Synced", Before::Synced, "(none)"},
                                           DeletionCase{"EditedThere", Before::EditedThere, "theirs"},
                                           DeletionCase{"NewHereAddedThere", Before::NewHereAddedThere, "theirs"},
                                           DeletionCase{"EditOnItsWayHere", Before::EditOnItsWayHere, "theirs"},
                                           DeletionCase{"TakenAgainThere", Before::TakenAgainThere, "theirs"},
                                           DeletionCase{"EditedHereFirst", Before::EditedHereFirst, "(none)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file renamed here moves the service's file only in the version this
// side knew; another version there (edited meanwhile) stays under the old
// name and comes back here, and the file here goes up under its new name.
struct MoveCase {
    const char* name;
    bool editedThere;
    bool changedHere;
    const char* oldNameAfter;
    const char* newNameAfter;
};

std::ostream& operator<<(std::ostream& out, const MoveCase& item)
{
    return out << item.name;
}

class FileMoveTest : public DeletionOrderTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(FileMoveTest, OnlyTheVersionKnownHereIsMoved)
{
    const MoveCase& item = GetParam();
    AddLocal(QStringLiteral("\\a.txt"), "mine", 1000);
    Drive();
    if (item.editedThere)
        OtherAgentEdits(QStringLiteral("/a.txt"), "theirs", 3000);
    Move(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
    if (item.changedHere)
        MakeFile(QStringLiteral("\\b.txt"), "mine, changed", 1100);
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt")));

    DriveWithRetries();
    EXPECT_EQ(ServiceContent(QStringLiteral("/a.txt")), item.oldNameAfter);
    EXPECT_EQ(LocalContent(QStringLiteral("\\a.txt")), item.oldNameAfter);
    EXPECT_EQ(ServiceContent(QStringLiteral("/b.txt")), item.newNameAfter);
    EXPECT_EQ(LocalContent(QStringLiteral("\\b.txt")), item.newNameAfter);
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileMoveTest,
    ::testing::Values(MoveCase{"Synced", false, false, "(none)", "mine"},
                      MoveCase{"ChangedHere", false, true, "(none)", "mine, changed"},
                      MoveCase{"EditedThere", true, false, "theirs", "mine"},
                      MoveCase{"EditedThereAndChangedHere", true, true, "theirs", "mine, changed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file changed here and then renamed before its upload ran: the upload
// row stays under the old name, and by the time it runs that name holds
// another file. That file stays on the service under the name, beside the
// renamed one; nothing of it goes along with the move.
TEST_F(DeletionOrderTest, AnUploadQueuedBeforeARenameLeavesTheFileNowUnderTheOldName)
{
    enum class Then { TheirEditFetched, MadeHereAgain };
    struct Case {
        const char* name;
        Then then;
        QByteArray oldNameAfter;
    };
    const Case cases[] = {{"the other side's edit fetched under the old name", Then::TheirEditFetched, "theirs"},
                          {"a new file made here under the old name", Then::MadeHereAgain, "new here"}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString oldName = QStringLiteral("\\e") + QString::number(++number) + QStringLiteral(".txt");
        const QString newName = QStringLiteral("\\c") + QString::number(number) + QStringLiteral(".bin");
        const auto service = &TreeListing::ServicePathOf;
        AddLocal(oldName, "mine", 1000);
        Drive();
        ModifyLocal(oldName, "mine, changed", 1100);
        Move(oldName, newName);
        ASSERT_TRUE(engine_->FileRename(oldName, newName));
        if (c.then == Then::TheirEditFetched) {
            OtherAgentEdits(service(oldName), "theirs", 3000);
            // As its download leaves it: the file here, recorded with the
            // service's version.
            MakeFile(oldName, "theirs", 3000);
            StoreFileRecord(oldName, ServiceVersion(service(oldName)), 3000, 6);
        } else {
            AddLocal(oldName, "new here", 1200);
        }

        DriveWithRetries();
        EXPECT_EQ(ServiceContent(service(oldName)), c.oldNameAfter);
        EXPECT_EQ(LocalContent(oldName), c.oldNameAfter);
        EXPECT_EQ(ServiceContent(service(newName)), "mine, changed");
        EXPECT_EQ(LocalContent(newName), "mine, changed");
        EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
    }
}

// The same, with the file's folder renamed here afterwards and neither
// change on the service yet: the service's edited file comes back, and a
// file renamed here goes up, both in the folder under its new name.
TEST_F(DeletionOrderTest, AnEditThereKeptFromAChangeHereFollowsItsFolderRenamedLater)
{
    enum class Rename {
        TakenIn,
        Retried,     // its commit fails once: the rows queued after it run first
        BeingTakenIn,  // the file's row runs while the records have moved, before the rename's row is queued
    };
    struct Case {
        const char* name;
        bool renamed;  // otherwise deleted
        Rename rename;
    };
    const Case cases[] = {{"renamed", true, Rename::TakenIn},
                          {"deleted", false, Rename::TakenIn},
                          {"renamed, the folder's move retried", true, Rename::Retried},
                          {"renamed, the row runs while the folder's rename is taken in", true, Rename::BeingTakenIn},
                          {"deleted, the row runs while the folder's rename is taken in", false, Rename::BeingTakenIn}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("\\D") + QString::number(++number);
        const QString renamed = QStringLiteral("\\E") + QString::number(number);
        const auto service = [](const QString& relative) { return QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/')); };
        MakeFolder(folder);
        AddLocal(folder + QStringLiteral("\\a.txt"), "mine", 1000);
        DriveWithRetries();
        ASSERT_EQ(ServiceContent(service(folder + QStringLiteral("\\a.txt"))), "mine");
        OtherAgentEdits(service(folder + QStringLiteral("\\a.txt")), "theirs", 3000);
        if (c.renamed) {
            Move(folder + QStringLiteral("\\a.txt"), folder + QStringLiteral("\\b.txt"));
            ASSERT_TRUE(engine_->FileRename(folder + QStringLiteral("\\a.txt"), folder + QStringLiteral("\\b.txt")));
        } else {
            Remove(folder + QStringLiteral("\\a.txt"));
            ASSERT_TRUE(engine_->FileRemove(folder + QStringLiteral("\\a.txt")));
        }
        Move(folder, renamed);
        flight_.Moves().Seen(folder, renamed);
        ASSERT_TRUE(engine_->FileRename(folder, renamed));
        if (c.rename == Rename::BeingTakenIn) {
            const QString rowOfRename = QStringLiteral(" where action=") + QString::number(XSYNCFolderMove);
            Run(QStringLiteral("update sync_request set status=status+100") + rowOfRename);
            Drive();
            Run(QStringLiteral("update sync_request set status=status-100") + rowOfRename);
        }
        flight_.Moves().TakenIn(folder, renamed);
        if (c.rename == Rename::Retried)
            service_.Faults().SetNext("commitSyncJournal", Fault::Http500());

        DriveWithRetries();
        EXPECT_EQ(ServiceContent(service(renamed + QStringLiteral("\\a.txt"))), "theirs");
        EXPECT_EQ(LocalContent(renamed + QStringLiteral("\\a.txt")), "theirs");
        const QByteArray movedHere = c.renamed ? "mine" : "(none)";
        EXPECT_EQ(ServiceContent(service(renamed + QStringLiteral("\\b.txt"))), movedHere);
        EXPECT_EQ(LocalContent(renamed + QStringLiteral("\\b.txt")), movedHere);
        EXPECT_FALSE(ServiceItem(service(folder)));
        EXPECT_FALSE(QFileInfo::exists(Local(folder)));
        EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
    }
}

// A folder removed here while a file in it changed there: the file's
// deletion does not reach that version, nor does the folder's deletion
// take it along - the folder is made again here and the file fetched into
// it, while what went here only goes on the service.
TEST_F(DeletionOrderTest, AFolderDeletedHereKeepsAFileChangedThere)
{
    for (const char* folder : {"\\F", "\\F\\G"}) {
        MakeFolder(QString::fromLatin1(folder));
        engine_->FileAdd(QString::fromLatin1(folder), 0, false, false);
    }
    AddLocal(QStringLiteral("\\F\\G\\x.txt"), "mine", 1000);
    AddLocal(QStringLiteral("\\F\\y.txt"), "other", 1000);
    Drive();
    ASSERT_EQ(ServiceContent(QStringLiteral("/F/G/x.txt")), "mine");
    OtherAgentEdits(QStringLiteral("/F/G/x.txt"), "theirs", 3000);
    Remove(QStringLiteral("\\F"));
    for (const char* gone : {"\\F\\G\\x.txt", "\\F\\G", "\\F\\y.txt", "\\F"})
        ASSERT_TRUE(engine_->FileRemove(QString::fromLatin1(gone)));

    DriveWithRetries(4);
    EXPECT_EQ(ServiceContent(QStringLiteral("/F/G/x.txt")), "theirs");
    EXPECT_EQ(LocalContent(QStringLiteral("\\F\\G\\x.txt")), "theirs");
    EXPECT_EQ(ServiceContent(QStringLiteral("/F/y.txt")), "(none)");
    EXPECT_EQ(LocalContent(QStringLiteral("\\F\\y.txt")), "(none)");
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
}

// A folder moved here while a file in it changed there and the file's
// download is queued: the folder is never made again under its old name,
// and the changed file arrives under the new one, here and on the service -
// whether the download runs before the monitor reported the move, while
// the move waits to be taken in or only after, and whatever characters the
// folder's name holds.
enum class Download { FetchedAtOnceBeforeTheMoveIsSeen, BeforeTheMoveIsSeen, WhileTheMoveWaits, AfterTheMoveIsTakenIn };

struct FolderMoveCase {
    const char* name;
    Download download;
    const char* folder;  // UTF-8, below the root
};

std::ostream& operator<<(std::ostream& out, const FolderMoveCase& item)
{
    return out << item.name;
}

class FolderMovedHereTest : public DeletionOrderTest, public ::testing::WithParamInterface<FolderMoveCase> {};

TEST_P(FolderMovedHereTest, TakesAWaitingDownloadAlong)
{
    const FolderMoveCase& item = GetParam();
    const QString folder = QString::fromUtf8(item.folder);
    const QString local = QStringLiteral("\\") + folder;
    const QString file = local + QStringLiteral("\\x.txt");
    MakeFolder(local);
    engine_->FileAdd(local, 0, false, false);
    AddLocal(file, "mine", 1000);
    Drive();
    ASSERT_EQ(ServiceContent(QLatin1Char('/') + folder + QStringLiteral("/x.txt")), "mine");
    // Queued for download as the journal replay does; the record keeps the
    // facts of the file here until the service's content is in place.
    OtherAgentEdits(QLatin1Char('/') + folder + QStringLiteral("/x.txt"), "theirs", 3000);
    PeltaRecVfsSyncFile incoming;
    incoming.kind = XFSFile;
    incoming.path = file;
    ASSERT_TRUE(engine_->Db().RecGet(incoming));
    if (item.download != Download::FetchedAtOnceBeforeTheMoveIsSeen)
        ASSERT_TRUE(engine_->QueueFileGet(incoming));

    Move(local, QStringLiteral("\\Docs"));
    if (item.download == Download::FetchedAtOnceBeforeTheMoveIsSeen) {
        EXPECT_FALSE(engine_->GetFileDirect(incoming, false));
        EXPECT_FALSE(QFileInfo::exists(Local(local)));
    }
    if (item.download == Download::BeforeTheMoveIsSeen) {
        Drive();
        EXPECT_FALSE(QFileInfo::exists(Local(local)));
    }
    flight_.Moves().Seen(local, QStringLiteral("\\Docs"));
    if (item.download == Download::WhileTheMoveWaits) {
        Drive();
        EXPECT_FALSE(QFileInfo::exists(Local(local)));
    }
    ASSERT_TRUE(engine_->FileRename(local, QStringLiteral("\\Docs")));
    flight_.Moves().TakenIn(local, QStringLiteral("\\Docs"));

    DriveWithRetries(4);
    EXPECT_FALSE(QFileInfo::exists(Local(local)));
    EXPECT_FALSE(ServiceItem(QLatin1Char('/') + folder).has_value());
    EXPECT_EQ(LocalContent(QStringLiteral("\\Docs\\x.txt")), "theirs");
    EXPECT_EQ(ServiceContent(QStringLiteral("/Docs/x.txt")), "theirs");
    EXPECT_EQ(FileRecord(file), "");
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
    // Nothing the old name's row fetched is left in the cache folder.
    QStringList cached = QDir(engine_->CacheDir()).entryList(QDir::Files | QDir::Hidden);
    cached.removeAll(QStringLiteral(".mounted"));
    EXPECT_EQ(cached.join(QLatin1Char(',')).toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderMovedHereTest,
    ::testing::Values(FolderMoveCase{"FetchedAtOnceBeforeTheMoveIsSeen", Download::FetchedAtOnceBeforeTheMoveIsSeen,
                                     "A"},
                      FolderMoveCase{"DownloadBeforeTheMoveIsSeen", Download::BeforeTheMoveIsSeen, "A"},
                      FolderMoveCase{"DownloadWhileTheMoveWaits", Download::WhileTheMoveWaits, "A"},
                      FolderMoveCase{"MoveTakenInFirst", Download::AfterTheMoveIsTakenIn, "A"},
                      FolderMoveCase{"NameBeyondTheBasicPlane", Download::AfterTheMoveIsTakenIn,
                                     "\xF0\x9F\x93\x81 Notes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file added there is on its way here (recorded, its download queued)
// when the folder it goes into is removed here: it stays on the service and
// arrives here, in the folder made again.
TEST_F(DeletionOrderTest, AFolderDeletedHereKeepsAFileOnItsWayIn)
{
    MakeFolder(QStringLiteral("\\F"));
    engine_->FileAdd(QStringLiteral("\\F"), 0, false, false);
    AddLocal(QStringLiteral("\\F\\y.txt"), "other", 1000);
    Drive();
    OtherAgentEdits(QStringLiteral("/F/new.txt"), "new there", 3000);
    StoreFileRecord(QStringLiteral("\\F\\new.txt"), ServiceVersion(QStringLiteral("/F/new.txt")), 3000, 9);
    PeltaRecVfsSyncFile incoming;
    incoming.kind = XFSFile;
    incoming.path = QStringLiteral("\\F\\new.txt");
    ASSERT_TRUE(engine_->Db().RecGet(incoming));
    ASSERT_TRUE(engine_->QueueFileGet(incoming));
    Remove(QStringLiteral("\\F"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\F")));

    DriveWithRetries(4);
    EXPECT_EQ(ServiceContent(QStringLiteral("/F/new.txt")), "new there");
    EXPECT_EQ(LocalContent(QStringLiteral("\\F\\new.txt")), "new there");
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
}

// The same while the file's content is still being fetched at once, before
// any download row stands for it: the folder's removal keeps the record and
// its deletion waits, so the service does not take the file along with it.
TEST_F(DeletionOrderTest, AFolderDeletedHereKeepsAFileBeingFetched)
{
    MakeFolder(QStringLiteral("\\F"));
    engine_->FileAdd(QStringLiteral("\\F"), 0, false, false);
    AddLocal(QStringLiteral("\\F\\y.txt"), "other", 1000);
    Drive();
    OtherAgentEdits(QStringLiteral("/F/new.txt"), "new there", 3000);
    {
        const IncomingFetches::Scope fetching(flight_.Fetches(), QStringLiteral("\\F\\new.txt"));
        StoreFileRecord(QStringLiteral("\\F\\new.txt"), QString(), 0, 0);
        Remove(QStringLiteral("\\F"));
        ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\F")));
        Drive();
        ASSERT_EQ(ServiceContent(QStringLiteral("/F/new.txt")), "new there");
        // The fetch finds its folder gone and leaves the file to a row.
        PeltaRecVfsSyncFile incoming;
        incoming.kind = XFSFile;
        incoming.path = QStringLiteral("\\F\\new.txt");
        ASSERT_TRUE(engine_->Db().RecGet(incoming));
        incoming.version = ServiceVersion(QStringLiteral("/F/new.txt"));
        ASSERT_TRUE(engine_->QueueFileGet(incoming));
    }

    DriveWithRetries(4);
    EXPECT_EQ(ServiceContent(QStringLiteral("/F/new.txt")), "new there");
    EXPECT_EQ(LocalContent(QStringLiteral("\\F\\new.txt")), "new there");
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
}

// A change of a file whose record knows no version of the service's (its
// first upload was kept there under a conflict name, say) never replaces
// the service's file of that name unseen: it waits for that file, which
// comes here beside it, and then goes up as an edit of its version; both
// contents end on the service.
TEST_F(DeletionOrderTest, AChangeWithoutAKnownVersionNeverReplacesTheServicesFileUnseen)
{
    service_.State().SetAddOverExisting(FakeAddOverExisting::Overwrite);
    OtherAgentEdits(QStringLiteral("/a.txt"), "theirs", 3000);
    MakeFile(QStringLiteral("\\a.txt"), "mine", 1000);
    StoreFileRecord(QStringLiteral("\\a.txt"), QString(), 1000, 4);
    ModifyLocal(QStringLiteral("\\a.txt"), "mine, changed", 1100);
    // A local change of such a record is queued as an add; a modification row
    // may still come from a store written before that.
    Run(QStringLiteral("update sync_request set action=") + QString::number(XSYNCFileMod));
    ASSERT_EQ(Joined(OpenRows()), std::to_string(XSYNCFileMod) + "|\\a.txt");

    DriveWithRetries(4);
    EXPECT_EQ(ServiceContent(QStringLiteral("/a.txt")), "mine, changed");
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
    const QStringList conflictCopies = QDir(SyncRoot()).entryList({QStringLiteral("a (conflict *).txt")});
    ASSERT_EQ(conflictCopies.size(), 1) << Joined(conflictCopies);
    EXPECT_EQ(ServiceContent(QLatin1Char('/') + conflictCopies.front()), "theirs");
}

// An item added here and gone again while its add is under way: the add
// lands, then the deletion, whichever row the worker takes first - also
// when the removal itself was never seen (lost in a restart).
struct AddThenGoneCase {
    const char* name;
    bool folder;
    bool removalSeen;
};

std::ostream& operator<<(std::ostream& out, const AddThenGoneCase& item)
{
    return out << item.name;
}

class AddThenGoneTest : public DeletionOrderTest, public ::testing::WithParamInterface<AddThenGoneCase> {};

TEST_P(AddThenGoneTest, TheDeletionReachesTheServiceAfterTheAdd)
{
    const AddThenGoneCase& item = GetParam();
    const QString path = item.folder ? QStringLiteral("\\F") : QStringLiteral("\\a.txt");
    const QString servicePath = item.folder ? QStringLiteral("/F") : QStringLiteral("/a.txt");
    if (item.folder) {
        MakeFolder(path);
        engine_->FileAdd(path, 0, false, false);
    } else {
        AddLocal(path, "content", 1000);
    }
    // The add is registered (and sent) but its commit fails: it is retried
    // later, after the fresh deletion row.
    service_.Faults().SetNext("commitSyncJournal", Fault::Http500());
    Drive();
    ASSERT_FALSE(ServiceItem(servicePath));
    Remove(path);
    if (item.removalSeen) {
        ASSERT_TRUE(engine_->FileRemove(path));
    }

    DriveWithRetries(4);
    EXPECT_FALSE(ServiceItem(servicePath)) << Joined(RowStates());
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), 0);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_folder")), 0);
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
}

// A file added here and deleted again before its add went up, while the
// service's file of that name came here: the deletion queued before the
// download takes nothing from the service, and both sides keep that file.
TEST_F(DeletionOrderTest, ADeletionOvertakenByADownloadLeavesTheServicesFile)
{
    AddLocal(QStringLiteral("\\a.txt"), "mine", 1000);
    service_.Faults().SetNext("setSyncJournal", Fault::Http500());
    Drive();
    Remove(QStringLiteral("\\a.txt"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\a.txt")));
    OtherAgentEdits(QStringLiteral("/a.txt"), "theirs", 3000);
    StoreFileRecord(QStringLiteral("\\a.txt"), ServiceVersion(QStringLiteral("/a.txt")), 3000, 6);
    PeltaRecVfsSyncFile record;
    record.kind = XFSFile;
    record.path = QStringLiteral("\\a.txt");
    ASSERT_TRUE(engine_->Db().RecGet(record));
    ASSERT_TRUE(engine_->Db().AddSyncRequest(record, XSYNCFileGet, false));

    DriveWithRetries(4);
    EXPECT_EQ(ServiceContent(QStringLiteral("/a.txt")), "theirs") << Joined(RowStates());
    EXPECT_EQ(LocalContent(QStringLiteral("\\a.txt")), "theirs");
    EXPECT_EQ(FileRecord(QStringLiteral("\\a.txt")),
              (ServiceVersion(QStringLiteral("/a.txt")) + QStringLiteral("|3000|6")).toStdString());
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
}

// The service refuses the registration of an edit made here with a path
// error while another computer edits the same file. The record already
// holds the edit's size and time: a row that ended there would let the
// download of the other edit take the file for unchanged and replace it.
// The edit is tried again and ends on the service, beside or over the
// other one, and both sides keep both contents.
TEST_F(DeletionOrderTest, AnEditRefusedWithAPathErrorIsNotLostToTheOtherSidesEdit)
{
    AddLocal(QStringLiteral("\\a.txt"), "mine", 1000);
    Drive();
    ModifyLocal(QStringLiteral("\\a.txt"), "mine, edited", 2000);
    NextMessage("setSyncJournal", QStringLiteral("object path error"));
    Drive();
    OtherAgentEdits(QStringLiteral("/a.txt"), "theirs", 3000);
    PeltaRecVfsSyncFile incoming;
    incoming.kind = XFSFile;
    incoming.path = QStringLiteral("\\a.txt");
    ASSERT_TRUE(engine_->Db().RecGet(incoming));
    incoming.version = ServiceVersion(QStringLiteral("/a.txt"));
    engine_->QueueFileGet(incoming);

    DriveWithRetries(4);
    const QStringList here = TreeListing::Local(SyncRoot(), {});
    const QStringList there = TreeListing::Service(service_.State(), UserId, {});
    for (const QString& content : {QStringLiteral("mine, edited"), QStringLiteral("theirs")}) {
        SCOPED_TRACE(content.toStdString());
        EXPECT_FALSE(here.filter(QLatin1Char('|') + content).isEmpty()) << Joined(here);
        EXPECT_FALSE(there.filter(QLatin1Char('|') + content).isEmpty()) << Joined(there);
    }
    EXPECT_EQ(Joined(OpenRows()), "") << Joined(RowStates());
}

INSTANTIATE_TEST_SUITE_P(Cases, AddThenGoneTest,
                         ::testing::Values(AddThenGoneCase{"Folder", true, true},
                                           AddThenGoneCase{"FolderRemovalLost", true, false},
                                           AddThenGoneCase{"File", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
