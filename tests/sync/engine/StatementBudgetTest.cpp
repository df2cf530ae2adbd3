// The engine's operations held to their statement budgets (StatementBudget):
// each is counted through the wrapped prepare the benchmarks use. A count,
// not a time, so it holds on any machine; only the walk's flushes, which
// also come once a second, take the time the walk took into account.

#include "tests/sync/EngineServiceFixture.h"

#include "bench/support/PreparedStatementCount.h"
#include "foundation/Constants.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/db/PeltaDbConfig.h"
#include "foundation/db/PeltaRec.h"
#include "foundation/settings/PeltaSyncAgentSetting.h"
#include "sync/engine/RemoteWalk.h"
#include "sync/engine/StatementBudget.h"
#include "sync/rules/MountedFolder.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <functional>
#include <memory>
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
static_assert(StatementBudgets::LocalFileAdd.ours <= StatementBudgets::LocalFileAdd.steps);
static_assert(StatementBudgets::LocalFileModify.ours <= StatementBudgets::LocalFileModify.steps);
static_assert(StatementBudgets::LocalFileModify.ours + StatementBudgets::LocalSettleMark.ours <=
              StatementBudgets::LocalFileModify.steps);
static_assert(StatementBudgets::LocalFileRename.ours <= StatementBudgets::LocalFileRename.steps);
static_assert(StatementBudgets::LocalFileMove.ours <= StatementBudgets::LocalFileMove.steps);
static_assert(StatementBudgets::LocalFolderAdd.ours <= StatementBudgets::LocalFolderAdd.steps);
static_assert(StatementBudgets::LocalFolderAddedByEvents.ours <= StatementBudgets::LocalFolderAddedByEvents.steps);
static_assert(StatementBudgets::LocalFolderRename.ours <= StatementBudgets::LocalFolderRename.steps);
static_assert(StatementBudgets::LocalFolderMove.ours <= StatementBudgets::LocalFolderMove.steps);
static_assert(StatementBudgets::LocalFolderRemove.ours <= StatementBudgets::LocalFolderRemove.steps);
static_assert(StatementBudgets::JournalFolderMovedFile.ours <= StatementBudgets::JournalFolderMovedFile.steps);
static_assert(StatementBudgets::JournalFileChanged.ours <= StatementBudgets::JournalFileChanged.steps);
static_assert(StatementBudgets::JournalFolderAdded.ours <= StatementBudgets::JournalFolderAdded.steps);
static_assert(StatementBudgets::JournalFolderRecycledFile.ours <= StatementBudgets::JournalFolderRecycledFile.steps);
static_assert(StatementBudgets::JournalFileAdded.ours <= StatementBudgets::JournalFileAdded.steps);
static_assert(StatementBudgets::JournalFileMoved.ours <= StatementBudgets::JournalFileMoved.steps);
static_assert(StatementBudgets::JournalFileRecycled.ours <= StatementBudgets::JournalFileRecycled.steps);
static_assert(StatementBudgets::JournalFolderMoved.ours <= StatementBudgets::JournalFolderMoved.steps);
static_assert(StatementBudgets::JournalPull.ours <= StatementBudgets::JournalPull.steps);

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

// ---- Local changes the event application takes in ---------------------------

// One change made here: what the user did, the engine's operation as the
// event application (or the rescan of a new folder) runs it, counted alone,
// and a query of what it must leave, which gives 1.
struct LocalChange {
    const char* name;
    long budget;
    std::function<void()> change;
    std::function<void()> takeIn;
    QString check;
};

class LocalChangeBudgetTest : public StatementBudgetTest {
protected:
    void TakeIn(const std::vector<LocalChange>& changes)
    {
        for (const LocalChange& change : changes) {
            SCOPED_TRACE(change.name);
            change.change();
            EXPECT_LE(Count(change.takeIn).statements, change.budget);
            EXPECT_EQ(Number(change.check), 1) << Joined(Requests());
        }
    }

    static QString In(int folder, const char* name) { return FolderName(folder) + QLatin1Char('\\') + QLatin1String(name); }

    // One open row of the action for the path.
    static QString OpenRow(int action, const QString& path)
    {
        return QStringLiteral("select count(*) from sync_request where commit_time is null and status<10 and action=") +
               QString::number(action) + QStringLiteral(" and path=") + PeltaRec::Literal(path);
    }
};

TEST_F(LocalChangeBudgetTest, FileAddedModifiedRenamedMovedAndRemoved)
{
    Walk();
    using B = StatementBudgets;
    TakeIn({
        {"add", B::LocalFileAdd.ours, [&] { MakeFile(In(0, "new"), "new content", 2000); },
         [&] { engine_->FileAdd(In(0, "new"), 1, false, false); }, OpenRow(XSYNCFileAdd, In(0, "new"))},
        // The walk's marks of its own writes gone.
        {"modify", B::LocalFileModify.ours,
         [&] {
             status_->FileMon(In(0, "f1"), 0, false);
             MakeFile(In(0, "f1"), "changed content", 2000);
         },
         [&] { engine_->FileModify(In(0, "f1")); }, OpenRow(XSYNCFileMod, In(0, "f1"))},
        // Changed by the user right after the engine wrote it.
        {"modify under the settle mark", B::LocalFileModify.ours + B::LocalSettleMark.ours,
         [&] {
             status_->FileMon(In(0, "f5"), 1, true);
             MakeFile(In(0, "f5"), "changed again", 2000);
         },
         [&] { engine_->FileModify(In(0, "f5")); }, OpenRow(XSYNCFileMod, In(0, "f5"))},
        {"rename", B::LocalFileRename.ours, [&] { Move(In(0, "f2"), In(0, "g2")); },
         [&] { engine_->FileRename(In(0, "f2"), In(0, "g2")); }, OpenRow(XSYNCFileMove, In(0, "g2"))},
        {"move", B::LocalFileMove.ours, [&] { Move(In(0, "f3"), In(1, "m3")); },
         [&] { engine_->FileRename(In(0, "f3"), In(1, "m3")); }, OpenRow(XSYNCFileMove, In(1, "m3"))},
        {"remove", B::LocalFileRemove.ours, [&] { Remove(In(0, "f4")); },
         [&] { engine_->FileRemove(In(0, "f4")); }, OpenRow(XSYNCFileDel, In(0, "f4"))},
    });
}

constexpr int kFolderFiles = 100;

// Besides the walked folders, \Big with kFolderFiles files, walked too.
class FolderChangeBudgetTest : public LocalChangeBudgetTest {
protected:
    void SetUp() override
    {
        LocalChangeBudgetTest::SetUp();
        ASSERT_TRUE(service_.State().SeedFolder(UserId, QStringLiteral("/Big"), 500));
        for (int file = 0; file < kFolderFiles; ++file)
            ASSERT_TRUE(service_.State().SeedFile(UserId, QStringLiteral("/Big/b%1").arg(file),
                                                  QByteArray("big ") + QByteArray::number(file), 1000 + file));
        Walk();
        ASSERT_EQ(FilesBelow(QStringLiteral("\\Big")), kFolderFiles);
        TakeLog();
    }

    // The count of the file rows below the folder whose parent is the
    // folder's key.
    static QString FilesBelowSql(const QString& folder)
    {
        return QStringLiteral("select count(*) from vfs_sync_file where substr(path, 1, ") +
               QString::number(folder.size() + 1) + QStringLiteral(")=") +
               PeltaRec::Literal(folder + QLatin1Char('\\')) +
               QStringLiteral(" and parent=(select key from vfs_sync_folder where path=") + PeltaRec::Literal(folder) +
               QLatin1Char(')');
    }
    int FilesBelow(const QString& folder) { return int(Number(FilesBelowSql(folder))); }

    // 1 when the folder's files are all recorded below it and it has one
    // open row of the action.
    static QString MovedWhole(int action, const QString& folder)
    {
        return QStringLiteral("select (") + OpenRow(action, folder) + QStringLiteral(") * ((") +
               FilesBelowSql(folder) + QStringLiteral(")=") + QString::number(kFolderFiles) + QLatin1Char(')');
    }

    // Every file, folder and request row, to compare.
    QStringList AllRows() { return FileRows() + FolderRows() + Requests(); }
};

TEST_F(FolderChangeBudgetTest, FolderAddedRenamedMovedAndRemoved)
{
    using B = StatementBudgets;
    const QString fresh = QStringLiteral("\\New");
    const QString renamed = QStringLiteral("\\Bigger");
    const QString moved = In(1, "Big");
    TakeIn({
        // Moved in whole: the monitor reports the folder, and the rescan of
        // the new folder takes in its files.
        {"add", B::LocalFolderAdd.ours,
         [&] {
             MakeFolder(fresh);
             for (int file = 0; file < kFolderFiles; ++file)
                 MakeFile(fresh + QStringLiteral("\\n%1").arg(file), "new", 2000);
         },
         [&] {
             engine_->FileAdd(fresh, 1, false, false);
             EXPECT_EQ(engine_->ResyncLocal(fresh, true, false), PassResult::Complete);
         },
         QStringLiteral("select count(*)=%1 from sync_request where action=%2 and path like '\\New\\%'")
             .arg(kFolderFiles)
             .arg(XSYNCFileAdd)},
        {"rename", B::LocalFolderRename.ours, [&] { Move(QStringLiteral("\\Big"), renamed); },
         [&] { engine_->FileRename(QStringLiteral("\\Big"), renamed); }, MovedWhole(XSYNCFolderMove, renamed)},
        {"move", B::LocalFolderMove.ours, [&] { Move(renamed, moved); }, [&] { engine_->FileRename(renamed, moved); },
         MovedWhole(XSYNCFolderMove, moved)},
        {"remove", B::LocalFolderRemove.ours, [&] { Remove(moved); }, [&] { engine_->FileRemove(moved); },
         QStringLiteral("select (") + OpenRow(XSYNCFolderDel, moved) +
             QStringLiteral(") + (select count(*) from vfs_sync_file where path like '\\Big\\%' or path like '") +
             moved + QStringLiteral("\\%')")},
    });
}

// The files a rescan found in one folder, taken in together, end as FileAdd
// leaves them one by one: the same changes made in two folders, one taken
// in by the batch, the other file by file, leave the same rows.
TEST_F(LocalChangeBudgetTest, FilesTakenInTogetherEndAsOneByOne)
{
    Walk();
    const QStringList names{"f0", "f1", "f2", "n0", "n1", "n2", "n3"};
    const auto queue = [&](const QString& path, int action) {
        PeltaRecVfsSyncFile record;
        record.kind = XFSFile;
        record.path = path;
        engine_->FillRecordKeys(record);
        record.mtime = 3000;
        ASSERT_TRUE(engine_->Db().AddSyncRequest(record, action, false));
    };
    const auto change = [&](int folder) {
        const auto at = [&](const char* name) { return In(folder, name); };
        MakeFile(at("f1"), "changed here", 3000);                   // changed: a modification
        RewriteAndQueueModification(at("f2"), "queued", 3000);      // changed while its upload waits
        MakeFile(at("f2"), "changed again", 3100);
        MakeFile(at("n0"), "new", 3000);                            // new: an add
        MakeFile(at("n1"), "new", 3000);                            // new while an add waits
        queue(at("n1"), XSYNCFileAdd);
        MakeFile(at("n2"), "new", 3000);                            // new after a deletion queued
        queue(at("n2"), XSYNCFileDel);
        MakeFile(at("n3"), "new", 3000);                            // an add, then a deletion queued
        queue(at("n3"), XSYNCFileAdd);
        queue(at("n3"), XSYNCFileDel);
    };
    change(3);
    change(4);
    QStringList together;
    for (const QString& name : names)
        together << In(3, name.toLatin1().constData());
    EXPECT_TRUE(engine_->AddFiles(together));
    for (const QString& name : names)
        engine_->FileAdd(In(4, name.toLatin1().constData()), 0, false, false);

    const auto rows = [&](int folder) {
        const QString prefix = FolderName(folder) + QLatin1Char('\\');
        const QString name = QStringLiteral("substr(path, ") + QString::number(prefix.size() + 1) + QLatin1Char(')');
        const QString below = QStringLiteral(" where substr(path, 1, ") + QString::number(prefix.size()) +
                              QStringLiteral(")=") + PeltaRec::Literal(prefix);
        return Rows(QStringLiteral("select ") + name +
                    QStringLiteral(", version, size, mtime, parent=(select key from vfs_sync_folder where path=") +
                    PeltaRec::Literal(FolderName(folder)) + QStringLiteral(") from vfs_sync_file") + below +
                    QStringLiteral(" order by path")) +
               Rows(QStringLiteral("select ") + name +
                    QStringLiteral(", action, status, priority, json_extract(opt, '$.size'), json_extract(opt, "
                                   "'$.version'), json_extract(opt, '$.local_mtime') from sync_request") +
                    below + QStringLiteral(" order by rowid"));
    };
    const QStringList batch = rows(3);
    EXPECT_EQ(Joined(batch), Joined(rows(4)));
    // What the batch decided: f1, n0, n2 and n3 queued; f2 and n1 left to
    // the rows that wait (f2's modification, n1's and n3's adds).
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where action in (1, 2) and status=1 and "
                                    "substr(path, 1, 4)='\\F3\\'")),
              7)
        << Joined(batch);
}

// A write the store refuses part way (a trigger stands in for a full disk
// or a damaged file): the operation leaves every row as it was.
TEST_F(FolderChangeBudgetTest, AWriteRefusedPartWayLeavesEveryRowAsItWas)
{
    struct Refused {
        const char* name;
        QString refused;              // the inserts refused: table and condition
        std::function<void()> change;  // what the user did here
        std::function<void()> takeIn;
    };
    const QString fresh = QStringLiteral("\\New");
    const std::vector<Refused> cases{
        {"folder removal, at its deletion row", QStringLiteral("sync_request when new.action=8"),
         [&] { Remove(QStringLiteral("\\Big")); }, [&] { engine_->FileRemove(QStringLiteral("\\Big")); }},
        {"folder rename, at its move row", QStringLiteral("sync_request when new.action=9"),
         [&] { Move(FolderName(2), QStringLiteral("\\Renamed")); },
         [&] { EXPECT_FALSE(engine_->FileRename(FolderName(2), QStringLiteral("\\Renamed"))); }},
        {"new folder's files, at their records", QStringLiteral("vfs_sync_file"),
         [&] {
             MakeFolder(fresh);
             for (int file = 0; file < kFolderFiles; ++file)
                 MakeFile(fresh + QStringLiteral("\\n%1").arg(file), "new", 2000);
             engine_->FileAdd(fresh, 1, false, false);
         },
         [&] { EXPECT_NE(engine_->ResyncLocal(fresh, true, false), PassResult::Complete); }},
    };
    for (const Refused& refused : cases) {
        SCOPED_TRACE(refused.name);
        refused.change();
        const QStringList before = AllRows();
        Run(QStringLiteral("create trigger refused before insert on ") + refused.refused +
            QStringLiteral(" begin select raise(abort, 'refused'); end"));
        refused.takeIn();
        Run(QStringLiteral("drop trigger refused"));
        EXPECT_EQ(Joined(AllRows()), Joined(before));
    }
}

}  // namespace

namespace {

static_assert(StatementBudgets::WorkerTake.ours <= StatementBudgets::WorkerTake.steps);
static_assert(StatementBudgets::WorkerNoRow.ours <= StatementBudgets::WorkerNoRow.steps);
static_assert(StatementBudgets::WorkerNewFile.ours <= StatementBudgets::WorkerNewFile.steps);
static_assert(StatementBudgets::WorkerModifiedFile.ours <= StatementBudgets::WorkerModifiedFile.steps);
static_assert(StatementBudgets::WorkerDownload.ours <= StatementBudgets::WorkerDownload.steps);
static_assert(StatementBudgets::WorkerFileDeletion.ours <= StatementBudgets::WorkerFileDeletion.steps);
static_assert(StatementBudgets::WorkerFileMove.ours <= StatementBudgets::WorkerFileMove.steps);
static_assert(StatementBudgets::WorkerFolderAdd.ours <= StatementBudgets::WorkerFolderAdd.steps);
static_assert(StatementBudgets::WorkerFolderDeletion.ours <= StatementBudgets::WorkerFolderDeletion.steps);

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

// A file's deletion, a file's move, a folder's add and a folder's deletion,
// each taken and driven to its commit: their admission reads the store once
// (a folder's deletion once more after its wait for the journal).
TEST_F(WorkerBudgetTest, DeletionsMovesAndFolderRowsEachWithinTheirBudgets)
{
    using B = StatementBudgets;
    std::string listing;
    AddLocal(QStringLiteral("\\gone.txt"), "gone", 1'600'000'000);
    AddLocal(QStringLiteral("\\a.txt"), "moved", 1'600'000'000);
    Drive();
    Remove(QStringLiteral("\\gone.txt"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\gone.txt")));
    EXPECT_LE(TakeAndDrive(listing), B::WorkerFileDeletion.ours) << listing;
    EXPECT_FALSE(ServiceItem(QStringLiteral("/gone.txt")));

    Move(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt"));
    ASSERT_TRUE(engine_->FileRename(QStringLiteral("\\a.txt"), QStringLiteral("\\b.txt")));
    EXPECT_LE(TakeAndDrive(listing), B::WorkerFileMove.ours) << listing;
    EXPECT_EQ(ServiceContent(QStringLiteral("/b.txt")), QByteArray("moved"));
    EXPECT_FALSE(ServiceItem(QStringLiteral("/a.txt")));

    MakeFolder(QStringLiteral("\\D"));
    engine_->FileAdd(QStringLiteral("\\D"), 1, false, false);
    EXPECT_LE(TakeAndDrive(listing), B::WorkerFolderAdd.ours) << listing;
    EXPECT_TRUE(ServiceItem(QStringLiteral("/D")));

    Remove(QStringLiteral("\\D"));
    ASSERT_TRUE(engine_->FileRemove(QStringLiteral("\\D")));
    EXPECT_LE(TakeAndDrive(listing), B::WorkerFolderDeletion.ours) << listing;
    EXPECT_FALSE(ServiceItem(QStringLiteral("/D")));
    EXPECT_EQ(OpenRowCount(), 0) << Joined(RowStates());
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

// ---- Journal replay -------------------------------------------------------------------

class JournalBudgetTest : public StatementBudgetTest {
protected:
    void SetUp() override
    {
        StatementBudgetTest::SetUp();
        Walk();
        PrepareReplay();
        // The first pull after the start reads the folder moves made here;
        // the pulls counted take that read.
        EXPECT_EQ(ReplayOnward(), PeltaSync::JournalNothingNew);
        TakeLog();
    }

    // The statements a replay prepared, each listed in listing_ to show
    // what a count over its budget spent.
    Counted Replay()
    {
        const PreparedStatementCount::Recording recording;
        const Counted counted = Count([this] { EXPECT_EQ(ReplayOnward(), PeltaSync::JournalReplayed); });
        listing_ = recording.Listing();
        return counted;
    }

    std::string listing_;

    // A move carries the moved file's time: its content did not change.
    void Commits(FakeObjType type, FakeAction action, const QString& relative, const QByteArray& content = {},
                 const QString& dest = {}, std::int64_t mtime = 2000)
    {
        OtherAgentCommits(type, action, ServicePath(relative), content, ServicePath(dest), mtime);
    }

    bool IsFile(const QString& relative) { return QFileInfo(Local(relative)).isFile(); }
    bool IsFolder(const QString& relative) { return QFileInfo(Local(relative)).isDir(); }
    bool Gone(const QString& relative) { return !QFileInfo::exists(Local(relative)); }
};

TEST_F(JournalBudgetTest, OneEntryOfEachKind)
{
    struct Case {
        const char* what;
        std::function<void()> commit;
        std::function<bool()> applied;
        long budget;
    };
    const QString f0 = FolderName(0);
    const Case cases[] = {
        {"file added", [&] { Commits(FakeObjType::File, FakeAction::Add, f0 + "\\new", "new content"); },
         [&] { return IsFile(f0 + "\\new"); }, StatementBudgets::JournalFileAdded.ours},
        {"file changed", [&] { Commits(FakeObjType::File, FakeAction::Edit, f0 + "\\f1", "changed"); },
         [&] { return ReadFileBytes(Local(f0 + "\\f1")) == "changed"; }, StatementBudgets::JournalFileChanged.ours},
        {"file moved", [&] { Commits(FakeObjType::File, FakeAction::Move, f0 + "\\f2", {}, f0 + "\\f2 moved", 1002); },
         [&] { return IsFile(f0 + "\\f2 moved") && Gone(f0 + "\\f2"); }, StatementBudgets::JournalFileMoved.ours},
        {"file recycled", [&] { Commits(FakeObjType::File, FakeAction::Recycle, f0 + "\\f3"); },
         [&] { return Gone(f0 + "\\f3"); }, StatementBudgets::JournalFileRecycled.ours},
        {"folder added", [&] { Commits(FakeObjType::Folder, FakeAction::Add, f0 + "\\sub"); },
         [&] { return IsFolder(f0 + "\\sub"); }, StatementBudgets::JournalFolderAdded.ours},
        {"folder recycled", [&] { Commits(FakeObjType::Folder, FakeAction::Recycle, FolderName(2)); },
         [&] { return Gone(FolderName(2)); },
         StatementBudgets::JournalFolderRecycled.ours +
             kFilesPerFolder * StatementBudgets::JournalFolderRecycledFile.ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.commit();
        const Counted replayed = Replay();
        EXPECT_TRUE(c.applied());
        EXPECT_LE(replayed.statements, StatementBudgets::JournalPull.ours + c.budget) << listing_;
    }
}

// A folder moved there: its rows move with it here, then its new name is
// walked and rescanned (those cost what a walk and a rescan of an unchanged
// folder cost).
TEST_F(JournalBudgetTest, FolderMoved)
{
    Commits(FakeObjType::Folder, FakeAction::Move, FolderName(1), {}, QStringLiteral("\\moved"));
    const Counted replayed = Replay();
    EXPECT_TRUE(IsFolder(QStringLiteral("\\moved")) && Gone(FolderName(1)));
    EXPECT_TRUE(IsFile(QStringLiteral("\\moved\\f9")));
    const long walk = StatementBudgets::WalkStart.ours + StatementBudgets::WalkFolderUnchanged.ours +
                      kFilesPerFolder * StatementBudgets::WalkFileUnchanged.ours +
                      WalkFlushes(0, replayed.seconds) * StatementBudgets::WalkFlush.ours;
    const long rescan = StatementBudgets::RescanStart.ours + StatementBudgets::RescanFolderTimeMoved.ours;
    EXPECT_LE(replayed.statements, StatementBudgets::JournalPull.ours + StatementBudgets::JournalFolderMoved.ours +
                                       kFilesPerFolder * StatementBudgets::JournalFolderMovedFile.ours + walk + rescan)
        << listing_;
}

// Many entries in one pull: each costs what it costs alone, beyond the pull,
// whose reads of the folder moves made here the entries share.
TEST_F(JournalBudgetTest, APullOfManyEntries)
{
    constexpr int kEntries = 10;
    for (int n = 0; n < kEntries; ++n)
        Commits(FakeObjType::File, FakeAction::Add, FolderName(n % kFolders) + QStringLiteral("\\added %1").arg(n),
                "added " + QByteArray::number(n));
    const Counted added = Replay();
    for (int n = 0; n < kEntries; ++n)
        EXPECT_TRUE(IsFile(FolderName(n % kFolders) + QStringLiteral("\\added %1").arg(n)));
    EXPECT_LE(added.statements,
              StatementBudgets::JournalPull.ours + kEntries * StatementBudgets::JournalFileAdded.ours)
        << listing_;

    for (int n = 0; n < kEntries; ++n)
        Commits(FakeObjType::File, FakeAction::Recycle, FolderName(n % kFolders) + QStringLiteral("\\added %1").arg(n));
    const Counted recycled = Replay();
    for (int n = 0; n < kEntries; ++n)
        EXPECT_TRUE(Gone(FolderName(n % kFolders) + QStringLiteral("\\added %1").arg(n)));
    EXPECT_LE(recycled.statements,
              StatementBudgets::JournalPull.ours + kEntries * StatementBudgets::JournalFileRecycled.ours)
        << listing_;
}

// A pull after a folder's move row was written (here: queued by a rename
// here, then closed by its commit) reads the folder moves again, once; the
// pull after it takes that read.
TEST_F(JournalBudgetTest, APullReadsTheFolderMovesAgainOnlyAfterAFolderMoveRowWasWritten)
{
    ASSERT_TRUE(QDir(SyncRoot()).rename(QStringLiteral("F3"), QStringLiteral("F3 renamed")));
    ASSERT_TRUE(engine_->FileRename(FolderName(3), QStringLiteral("\\F3 renamed")));
    const long perAdd = StatementBudgets::JournalFileAdded.ours;
    const long reading = StatementBudgets::JournalPull.ours + StatementBudgets::JournalPullReadingMoves.ours;
    const auto pullOfOneAdd = [&](const QString& name) {
        Commits(FakeObjType::File, FakeAction::Add, FolderName(0) + QStringLiteral("\\") + name, "added");
        const Counted replayed = Replay();
        EXPECT_TRUE(IsFile(FolderName(0) + QStringLiteral("\\") + name));
        return replayed.statements;
    };
    EXPECT_LE(pullOfOneAdd(QStringLiteral("after the rename")), reading + perAdd) << listing_;
    EXPECT_LE(pullOfOneAdd(QStringLiteral("then")), StatementBudgets::JournalPull.ours + perAdd) << listing_;
    Run(QStringLiteral("update sync_request set commit_time=CURRENT_TIMESTAMP, status=8 where action=") +
        QString::number(XSYNCFolderMove));
    EXPECT_LE(pullOfOneAdd(QStringLiteral("after the commit")), reading + perAdd) << listing_;
    EXPECT_LE(pullOfOneAdd(QStringLiteral("last")), StatementBudgets::JournalPull.ours + perAdd) << listing_;
}

// ---- A pull of own entries; the settings' writes ---------------------------------------

// A pull of this agent's own entries reads what is known of them together,
// however many there are; a file saved again meanwhile, its row open, keeps
// what was saved.
TEST_F(JournalBudgetTest, APullOfOwnEntriesReadsTheirRecordsTogether)
{
    constexpr int kOwn = 20;
    const auto own = [](int n) { return FolderName(n % kFolders) + QStringLiteral("\\own %1").arg(n); };
    for (int n = 0; n < kOwn; ++n)
        AddLocal(own(n), "own " + QByteArray::number(n), 1600000000 + n);
    DriveWithRetries();
    ASSERT_EQ(OpenRowCount(), 0);
    // Its record no longer holds the version of its own entry.
    Run(QStringLiteral("update vfs_sync_file set version='saved here' where path=") + PeltaRec::Literal(own(1)));
    ModifyLocal(own(1), "saved again", 1600000100);

    const Counted replayed = Replay();
    EXPECT_EQ(ReadFileBytes(Local(own(1))), QByteArray("saved again"));
    EXPECT_EQ(OpenRowCount(), 1);
    for (int n = 0; n < kOwn; ++n)
        EXPECT_TRUE(IsFile(own(n)));
    EXPECT_LE(replayed.statements, StatementBudgets::JournalPull.ours + StatementBudgets::JournalOwnEntries.ours)
        << listing_;
    EXPECT_NE(engine_->Settings()->Get(QStringLiteral("last_sync_time")), QStringLiteral("0"));
}

// The settings of "config.db" on a first start: the binding's import and a
// later save write only what changed, in one statement, every value as the
// settings store holds it and the password enciphered.
class SettingsBudgetTest : public SyncFixture {
protected:
    void SetUp() override
    {
        SyncFixture::SetUp();
        config_ = std::make_unique<PeltaDbConfig>();  // once the data folder is set
        ASSERT_TRUE(config_->Open());
    }

    static long Counted(const std::function<void()>& operation)
    {
        const long before = PreparedStatementCount::Now();
        operation();
        return PreparedStatementCount::Now() - before;
    }

    void ExpectStoredAsInTheStore()
    {
        for (const AgentSettingRow& row : AgentSettingTable) {
            const QString name = QString::fromLatin1(row.name);
            if (name != QLatin1String("pass"))
                EXPECT_EQ(config_->GetSetting(name, QStringLiteral("(none)")), settings_.Get(name)) << row.name;
        }
        EXPECT_EQ(reg_->GetPass(), QStringLiteral("bob's pass"));
    }

    std::unique_ptr<PeltaDbConfig> config_;  // a connection of its own
};

TEST_F(SettingsBudgetTest, TheImportAndASaveWriteOnlyWhatChangedInOneStatement)
{
    reg_->SetCachedLogin(QStringLiteral("bob"));
    reg_->SetCachedPass(QStringLiteral("bob's pass"));
    const long imported = Counted([this] { EXPECT_TRUE(reg_->ImportRegistrySettings(settings_)); });
    EXPECT_LE(imported, StatementBudgets::SettingsImported.ours);
    ExpectStoredAsInTheStore();
    EXPECT_EQ(reg_->GetSyncFolder(), settings_.Get(QStringLiteral("sync_folder")));
    EXPECT_EQ(reg_->CachedSyncFolder(), settings_.Get(QStringLiteral("sync_folder")));
    EXPECT_TRUE(QFileInfo(reg_->CachedSyncFolder()).isDir());

    settings_.Set(QStringLiteral("last_sync_time"), QStringLiteral("1700000000.5"));
    const long saved = Counted([this] { EXPECT_TRUE(reg_->SaveSettings(settings_)); });
    EXPECT_LE(saved, StatementBudgets::SettingsSaved.ours);
    ExpectStoredAsInTheStore();
    EXPECT_TRUE(sink_->Messages().empty());
}

// A save the store refuses part way changes no value.
TEST_F(SettingsBudgetTest, ASaveRefusedPartWayChangesNothing)
{
    ASSERT_TRUE(reg_->SaveSettings(settings_));
    ASSERT_TRUE(config_->Exec(QStringLiteral("create trigger refused before update on sync_agent_setting when "
                                            "new.prop_name='user_id' begin select raise(abort, 'refused'); end")));
    settings_.Set(QStringLiteral("agent_name"), QStringLiteral("renamed"));
    settings_.Set(QStringLiteral("user_id"), QStringLiteral("42"));
    settings_.Set(QStringLiteral("last_sync_time"), QStringLiteral("1700000000.5"));
    reg_->SaveSettings(settings_);
    EXPECT_NE(config_->GetSetting(QStringLiteral("agent_name"), QString()), QStringLiteral("renamed"));
    EXPECT_NE(config_->GetSetting(QStringLiteral("user_id"), QString()), QStringLiteral("42"));
    EXPECT_NE(config_->GetSetting(QStringLiteral("last_sync_time"), QString()), QStringLiteral("1700000000.5"));
    EXPECT_FALSE(sink_->Messages().empty());
}
