// The engine's operations held to their statement budgets (StatementBudget):
// each is counted through the wrapped prepare the benchmarks use. A count,
// not a time, so it holds on any machine; only the walk's flushes, which
// also come once a second, take the time the walk took into account.

#include "tests/sync/EngineServiceFixture.h"

#include "bench/support/PreparedStatementCount.h"
#include "sync/engine/RemoteWalk.h"
#include "sync/engine/StatementBudget.h"
#include "sync/rules/MountedFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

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
