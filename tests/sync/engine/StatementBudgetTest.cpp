// The engine's operations held to their statement budgets (StatementBudget):
// each is counted through the wrapped prepare the benchmarks use. A count,
// not a time, so it holds on any machine; only the walk's flushes, which
// also come once a second, take the time the walk took into account.

#include "tests/sync/EngineServiceFixture.h"

#include "bench/support/PreparedStatementCount.h"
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
#include <functional>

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
static_assert(StatementBudgets::JournalFolderMovedFile.ours <= StatementBudgets::JournalFolderMovedFile.steps);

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

// ---- Journal replay -------------------------------------------------------------------

class JournalBudgetTest : public StatementBudgetTest {
protected:
    void SetUp() override
    {
        StatementBudgetTest::SetUp();
        Walk();
        PrepareReplay();
        TakeLog();
    }

    Counted Replay()
    {
        return Count([this] { EXPECT_EQ(ReplayOnward(), PeltaSync::JournalReplayed); });
    }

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
        EXPECT_LE(replayed.statements, StatementBudgets::JournalPull.ours + c.budget);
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
                                       kFilesPerFolder * StatementBudgets::JournalFolderMovedFile.ours + walk + rescan);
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
              StatementBudgets::JournalPull.ours + kEntries * StatementBudgets::JournalFileAdded.ours);

    for (int n = 0; n < kEntries; ++n)
        Commits(FakeObjType::File, FakeAction::Recycle, FolderName(n % kFolders) + QStringLiteral("\\added %1").arg(n));
    const Counted recycled = Replay();
    for (int n = 0; n < kEntries; ++n)
        EXPECT_TRUE(Gone(FolderName(n % kFolders) + QStringLiteral("\\added %1").arg(n)));
    EXPECT_LE(recycled.statements,
              StatementBudgets::JournalPull.ours + kEntries * StatementBudgets::JournalFileRecycled.ours);
}
