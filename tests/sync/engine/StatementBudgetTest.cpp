// The engine's operations held to their statement budgets (StatementBudget):
// each is counted through the wrapped prepare the benchmarks use. A count,
// not a time, so it holds on any machine; only the walk's flushes, which
// also come once a second, take the time the walk took into account.

#include "tests/sync/EngineServiceFixture.h"

#include "bench/support/PreparedStatementCount.h"
#include "foundation/db/PeltaDb.h"
#include "sync/engine/RemoteWalk.h"
#include "sync/engine/StatementBudget.h"
#include "sync/rules/MountedFolder.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <utime.h>

namespace {

static_assert(StatementBudgets::WalkStart.ours <= StatementBudgets::WalkStart.steps);
static_assert(StatementBudgets::WalkFolderMade.ours <= StatementBudgets::WalkFolderMade.steps);
static_assert(StatementBudgets::WalkFileFetched.ours <= StatementBudgets::WalkFileFetched.steps);
static_assert(StatementBudgets::WalkFolderUnchanged.ours <= StatementBudgets::WalkFolderUnchanged.steps);
static_assert(StatementBudgets::WalkFileUnchanged.ours <= StatementBudgets::WalkFileUnchanged.steps);
static_assert(StatementBudgets::RescanStart.ours <= StatementBudgets::RescanStart.steps);
static_assert(StatementBudgets::RescanFolderAsStored.ours <= StatementBudgets::RescanFolderAsStored.steps);
static_assert(StatementBudgets::RescanFolderTimeMoved.ours <= StatementBudgets::RescanFolderTimeMoved.steps);
static_assert(StatementBudgets::RescanFolderDiffers.ours <= StatementBudgets::RescanFolderDiffers.steps);
static_assert(StatementBudgets::RescanFileUnchanged.ours <= StatementBudgets::RescanFileUnchanged.steps);
static_assert(StatementBudgets::RescanItemMissing.ours <= StatementBudgets::RescanItemMissing.steps);
static_assert(StatementBudgets::LocalFileRemove.ours <= StatementBudgets::LocalFileRemove.steps);

constexpr int kFolders = 12;
constexpr int kFilesPerFolder = 10;

QString FolderName(int n)
{
    return QStringLiteral("\\F%1").arg(n);
}

class StatementBudgetTest : public EngineServiceFixture {
protected:
    void SetUp() override
    {
        EngineServiceFixture::SetUp();
        ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
        for (int folder = 0; folder < kFolders; ++folder) {
            const QString path = FolderName(folder);
            ASSERT_TRUE(service_.State().SeedFolder(UserId, ServicePath(path), 500));
            for (int file = 0; file < kFilesPerFolder; ++file)
                ASSERT_TRUE(service_.State().SeedFile(UserId, ServicePath(path + QStringLiteral("\\f%1").arg(file)),
                                                      QByteArray("content ") + QByteArray::number(file), 1000 + file));
        }
        TakeLog();
    }

    static QString ServicePath(QString relative) { return relative.replace(QLatin1Char('\\'), QLatin1Char('/')); }

    struct Counted {
        long statements = 0;
        double seconds = 0;
    };
    static Counted Count(const std::function<void()>& operation)
    {
        const long before = PreparedStatementCount::Now();
        const auto start = std::chrono::steady_clock::now();
        operation();
        return {PreparedStatementCount::Now() - before,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }

    Counted Walk()
    {
        return Count([this] {
            QString stamp;
            EXPECT_TRUE(engine_->ResyncRemote(QStringLiteral("\\"), true, false, true, stamp, 1));
        });
    }

    Counted Rescan()
    {
        return Count([this] {
            EXPECT_EQ(engine_->ResyncLocal(QStringLiteral("\\"), true, false), PassResult::Complete);
        });
    }

    // The flushes a walk that wrote records made: one per FlushRows of them,
    // one per FlushInterval it took, and the last.
    static long WalkFlushes(int records, double seconds)
    {
        const double interval = std::chrono::duration<double>(RemoteWalk::FlushInterval).count();
        return (records + RemoteWalk::FlushRows - 1) / RemoteWalk::FlushRows + long(std::floor(seconds / interval)) + 1;
    }

    void SetFolderTime(const QString& relative, std::int64_t mtime)
    {
        const QByteArray full = QFile::encodeName(Local(relative));
        struct utimbuf times {};
        times.actime = mtime;
        times.modtime = mtime;
        ASSERT_EQ(::utime(full.constData(), &times), 0);
    }

    static constexpr int kFiles = kFolders * kFilesPerFolder;
};

TEST_F(StatementBudgetTest, RemoteWalkIntoAnEmptyFolderAndAgainUnchanged)
{
    const Counted first = Walk();
    ASSERT_TRUE(QFile::exists(Local(FolderName(kFolders - 1) + QStringLiteral("\\f9"))));
    const long made = StatementBudgets::WalkStart.ours + kFolders * StatementBudgets::WalkFolderMade.ours +
                      kFiles * StatementBudgets::WalkFileFetched.ours +
                      WalkFlushes(kFolders + kFiles, first.seconds) * StatementBudgets::WalkFlush.ours;
    EXPECT_LE(first.statements, made) << "in " << first.seconds << " s";
    // What the steps would spend is far above it.
    EXPECT_LT(made, StatementBudgets::WalkStart.steps + kFolders * StatementBudgets::WalkFolderMade.steps +
                        kFiles * StatementBudgets::WalkFileFetched.steps);

    const Counted again = Walk();
    const long unchanged = StatementBudgets::WalkStart.ours + kFolders * StatementBudgets::WalkFolderUnchanged.ours +
                           kFiles * StatementBudgets::WalkFileUnchanged.ours +
                           WalkFlushes(0, again.seconds) * StatementBudgets::WalkFlush.ours;
    EXPECT_LE(again.statements, unchanged) << "in " << again.seconds << " s";
}

TEST_F(StatementBudgetTest, LocalRescanOfFoldersAsStoredMovedInTimeAndDiffering)
{
    Walk();
    ASSERT_EQ(engine_->ResyncLocal(QStringLiteral("\\"), true, false), PassResult::Complete);
    TakeLog();

    EXPECT_LE(Rescan().statements, StatementBudgets::RescanStart.ours +
                                       kFolders * StatementBudgets::RescanFolderAsStored.ours +
                                       kFiles * StatementBudgets::RescanFileUnchanged.ours);

    // Two folders whose time alone moved.
    for (int folder : {1, 2})
        SetFolderTime(FolderName(folder), 1'234'567);
    EXPECT_LE(Rescan().statements, StatementBudgets::RescanStart.ours +
                                       2 * StatementBudgets::RescanFolderTimeMoved.ours +
                                       kFiles * StatementBudgets::RescanFileUnchanged.ours);

    // A folder that differs: a file removed here, handed to the removal
    // (whose own cost is counted on a file of another folder, whose time
    // then moved).
    ASSERT_TRUE(QFile::remove(Local(FolderName(4) + QStringLiteral("\\f0"))));
    const long removal = Count([this] { engine_->FileRemove(FolderName(4) + QStringLiteral("\\f0")); }).statements;
    ASSERT_EQ(FileRecord(FolderName(4) + QStringLiteral("\\f0")), "");
    EXPECT_LE(removal, StatementBudgets::LocalFileRemove.ours);
    ASSERT_TRUE(QFile::remove(Local(FolderName(3) + QStringLiteral("\\f0"))));
    const long rescanned = Count([this] {
                               EXPECT_EQ(engine_->ResyncLocal(QStringLiteral("\\"), true, true), PassResult::Complete);
                           }).statements;
    EXPECT_EQ(FileRecord(FolderName(3) + QStringLiteral("\\f0")), "");
    EXPECT_LE(rescanned, StatementBudgets::RescanStart.ours + StatementBudgets::RescanFolderDiffers.ours +
                             StatementBudgets::RescanItemMissing.ours + removal +
                             StatementBudgets::RescanFolderTimeMoved.ours);
}

}  // namespace

namespace {

static_assert(StatementBudgets::WorkerTake.ours <= StatementBudgets::WorkerTake.steps);
static_assert(StatementBudgets::WorkerNoRow.ours <= StatementBudgets::WorkerNoRow.steps);
static_assert(StatementBudgets::WorkerNewFile.ours <= StatementBudgets::WorkerNewFile.steps);
static_assert(StatementBudgets::WorkerModifiedFile.ours <= StatementBudgets::WorkerModifiedFile.steps);
static_assert(StatementBudgets::WorkerDownload.ours <= StatementBudgets::WorkerDownload.steps);

// The request worker's rows, each taken and driven as far as it goes, held
// to their budgets; what was prepared is listed when one is over.
class WorkerBudgetTest : public StatementBudgetTest {
protected:
    // Takes the next row and drives it as far as it goes now: the
    // statements prepared, each listed.
    long TakeAndDrive(std::string& listing)
    {
        const PreparedStatementCount::Recording recording;
        const long statements = Count([&] {
                                    RequestSteps::Tally tally;
                                    PeltaRecSyncRequest row;
                                    ASSERT_TRUE(engine_->GetNextRequest(row));
                                    steps_->Drive(row, tally);
                                }).statements;
        listing = recording.Listing();
        return statements;
    }

    void QueueDownload(const QString& relative)
    {
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = relative;
        ASSERT_TRUE(engine_->Db().RecGet(record));
        EXPECT_FALSE(engine_->GetFileDirect(record, true));
    }
};

TEST_F(WorkerBudgetTest, ANewFileAModifiedFileAndADownloadEachWithinTheirBudgets)
{
    const QString path = QStringLiteral("\\new.txt");
    std::string listing;
    AddLocal(path, "new content", 1'600'000'000);
    EXPECT_LE(TakeAndDrive(listing), StatementBudgets::WorkerNewFile.ours) << listing;
    EXPECT_EQ(ServiceContent(QStringLiteral("/new.txt")), QByteArray("new content"));
    EXPECT_EQ(FileRecord(path), ServiceVersion(QStringLiteral("/new.txt")).toStdString() + "|1600000000|11");

    ModifyLocal(path, "changed content", 1'600'000'100);
    EXPECT_LE(TakeAndDrive(listing), StatementBudgets::WorkerModifiedFile.ours) << listing;
    EXPECT_EQ(ServiceContent(QStringLiteral("/new.txt")), QByteArray("changed content"));
    EXPECT_EQ(FileRecord(path), ServiceVersion(QStringLiteral("/new.txt")).toStdString() + "|1600000100|15");

    OtherAgentEdits(QStringLiteral("/new.txt"), "from elsewhere", 1'600'000'200);
    QueueDownload(path);
    EXPECT_LE(TakeAndDrive(listing), StatementBudgets::WorkerDownload.ours) << listing;
    EXPECT_EQ(ReadFileBytes(Local(path)), QByteArray("from elsewhere"));
    EXPECT_EQ(FileRecord(path), ServiceVersion(QStringLiteral("/new.txt")).toStdString() + "|1600000200|14");
    EXPECT_EQ(OpenRowCount(), 0);

    PeltaRecSyncRequest none;
    EXPECT_LE(Count([&] { EXPECT_FALSE(engine_->GetNextRequest(none)); }).statements,
              StatementBudgets::WorkerNoRow.ours);
    AddLocal(QStringLiteral("\\taken.txt"), "taken", 1'600'000'000);
    PeltaRecSyncRequest taken;
    EXPECT_LE(Count([&] { EXPECT_TRUE(engine_->GetNextRequest(taken)); }).statements,
              StatementBudgets::WorkerTake.ours);
    EXPECT_EQ(taken.path, QStringLiteral("\\taken.txt"));
}

// The checks that ride on the statements the upload runs anyway still see
// what changed while the file was sent: a record moved on to another
// version (a download placed meanwhile) sends the row back to registration
// as an edit of that version, and an edit whose row the journal's replay
// ended is not committed. Neither writes what was sent into the record.
TEST_F(WorkerBudgetTest, WhatChangesWhileTheFileIsSentIsSeenAtTheTransfersEnd)
{
    struct Case {
        const char* name;
        bool edit;
        const char* meanwhile;  // run while the transfer's answer is held
        const char* rowAfter;   // "action|status|err_count" of the row
    };
    const Case cases[] = {
        {"record moved on", false, "update vfs_sync_file set version='77'", "2|1|0"},
        {"edit ended by the replay", true, "update sync_request set status=12 where action=2", "2|12|0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(QStringLiteral("delete from vfs_sync_file"));
        const QString path = QStringLiteral("\\sent-%1.txt").arg(++n);
        AddLocal(path, "first", 1'600'000'000);
        if (c.edit) {
            Drive();
            ModifyLocal(path, "second", 1'600'000'100);
        }
        const std::string before = FileRecord(path);
        service_.Faults().SetNext("postFile2", Fault::Delay(std::chrono::milliseconds(1500)));
        std::thread meanwhile([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (status_->CurrentTransfer().action == PeltaRequestObject::ActionNone &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Run(QString::fromLatin1(c.meanwhile));
        });
        PeltaRecSyncRequest row;
        RequestSteps::Tally tally;
        ASSERT_TRUE(engine_->GetNextRequest(row));
        steps_->Drive(row, tally);
        meanwhile.join();
        EXPECT_EQ(RowStates().last().toStdString(), c.rowAfter);
        EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where status=4 and rowid=") +
                         QString::number(row.rowid)),
                  0);
        const std::string after = FileRecord(path);
        EXPECT_EQ(after.substr(after.find('|')), before.substr(before.find('|')));
        Run(QStringLiteral("update sync_request set status=12 where commit_time is null"));
    }
}

// A download placed while its record went (a removal seen here meanwhile,
// the file not here) writes the record again; the write that finds no
// record tells it.
TEST_F(WorkerBudgetTest, ADownloadWhoseRecordWentMeanwhileWritesItAgain)
{
    const QString path = QStringLiteral("\\fetched.txt");
    AddLocal(path, "here", 1'600'000'000);
    Drive();
    OtherAgentEdits(QStringLiteral("/fetched.txt"), "from elsewhere", 1'600'000'200);
    QueueDownload(path);
    ASSERT_TRUE(QFile::remove(Local(path)));
    service_.Faults().SetNext("download", Fault::Delay(std::chrono::milliseconds(1500)));
    std::thread meanwhile([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (status_->CurrentTransfer().action == PeltaRequestObject::ActionNone &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Run(QStringLiteral("delete from vfs_sync_file"));
    });
    Drive();
    meanwhile.join();
    EXPECT_EQ(ReadFileBytes(Local(path)), QByteArray("from elsewhere"));
    EXPECT_EQ(FileRecord(path), ServiceVersion(QStringLiteral("/fetched.txt")).toStdString() + "|1600000200|14");
}

}  // namespace
