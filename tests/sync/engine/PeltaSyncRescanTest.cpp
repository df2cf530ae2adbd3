/*
 * Checks the engine's local rescan pass, which compares the sync folder on disk with the rows
 * stored for it and queues sync requests for the differences. Each test builds a tree on disk and,
 * through the fixture's SQL helpers, a store that matches it. It then changes the disk, the store
 * or both, runs `ResyncLocal` through `Rescan`, and reads back the `sync_request` rows, the stored
 * rows and the log. `StoreAsOnDisk` must run before the pass, because the pass looks for
 * differences against the rows it writes. Hooks set with `FileInUse::Override` and
 * `LocalListing::Override` run in the middle of a pass, and `TearDown` clears them.
 */
#include "tests/sync/SyncFixture.h"

#include "bench/support/PreparedStatementCount.h"
#include "foundation/db/PeltaDb.h"
#include "sync/rules/FileInUse.h"
#include "sync/rules/LocalListing.h"
#include "sync/rules/MountedFolder.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Fixed modification time, in seconds since the epoch, given to the files whose stored rows must
// match the disk; tests add a shift to it to make a file look touched.
constexpr std::int64_t kTime = 1'600'000'000;

class PeltaSyncRescanTest : public SyncFixture {
protected:
    void TearDown() override
    {
        // The hooks are cleared before the base teardown. Their lambdas capture test locals by
        // reference, and those references would dangle if a later pass called them.
        FileInUse::Override({});
        LocalListing::Override({});
        SyncFixture::TearDown();
    }

    // The store as if every file and folder on disk (but the cache folder and
    // hidden folders) had been synchronised: rows with the disk's times and
    // sizes, files with a version, and the mounted marker.
    void StoreAsOnDisk()
    {
        // Collects each item's path relative to the sync root, in the store's backslash form. A
        // component starting with a dot excludes the item and everything below it, so hidden files
        // are skipped here as well.
        QStringList paths;
        QDirIterator items(SyncRoot(), QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (items.hasNext()) {
            const QString full = items.next();
            if (!full.contains(QStringLiteral("/.")))
                paths << full.mid(SyncRoot().size()).replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
        // Sorting puts a folder's path before the paths that extend it, so each folder's row is
        // inserted before its contents' rows.
        paths.sort();
        for (const QString& path : paths)
            InsertRow(path);
        ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
        // The log written so far is discarded, so later assertions see only the pass's own lines.
        TakeLog();
    }

    // Writes one store row for an item that already exists on disk, using the values `lstat`
    // reads. A folder gets a `vfs_sync_folder` row; anything else gets a `vfs_sync_file` row with
    // size, version, change time and inode.
    void InsertRow(const QString& path, const QString& version = QStringLiteral("v1"))
    {
        struct stat info {};
        ASSERT_EQ(::lstat(Local(path).toUtf8().constData(), &info), 0) << path.toStdString();
        const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
        // A cut at index 0 means the item sits directly under the root, so its parent is "\". For
        // example, "\top.txt" gives parent "\", while "\A\a.txt" (cut 2) gives the key of "\A" and
        // the name "a.txt".
        const QString parent = cut == 0 ? QStringLiteral("\\") : engine_->RecordKey(path.left(cut));
        // Column order: key, sn, parent, name, path, then ctime fixed at 1 and mtime taken from
        // the disk in whole seconds.
        const QString values = PeltaRec::Literal(engine_->RecordKey(path)) + QStringLiteral(", '12345', ") +
                               PeltaRec::Literal(parent) + QStringLiteral(", ") + PeltaRec::Literal(path.mid(cut + 1)) +
                               QStringLiteral(", ") + PeltaRec::Literal(path) + QStringLiteral(", 1, ") +
                               QString::number(info.st_mtime);
        if (S_ISDIR(info.st_mode))
            Run(QStringLiteral("insert into vfs_sync_folder (key, sn, parent, name, path, ctime, mtime) values (") +
                values + QLatin1Char(')'));
        else
            Run(QStringLiteral("insert into vfs_sync_file (key, sn, parent, name, path, ctime, mtime, size, version, "
                               "change_time, inode) values (") +
                values + QStringLiteral(", ") + QString::number(info.st_size) + QStringLiteral(", ") +
                PeltaRec::Literal(version) + QStringLiteral(", ") +
                QString::number(std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec) +
                QStringLiteral(", ") + QString::number(info.st_ino) + QLatin1Char(')'));
    }

    PassResult Rescan(const QString& path, bool checkFile, bool removeMissing)
    {
        // The result says how the pass ended: Complete, Aborted or Failed, as these tests expect
        // it.
        return engine_->ResyncLocal(path, checkFile, removeMissing);
    }

    // "action|path|status" of the requests, sorted (the order of a listing
    // is the file system's).
    QStringList Queued()
    {
        QStringList rows = Rows(QStringLiteral("select action, path, status from sync_request"));
        rows.sort();
        return rows;
    }

    qint64 StoredMtime(const QString& folder)
    {
        // Reads the folder's stored mtime, which a pass updates once it has examined the folder
        // and leaves alone when it aborts.
        return qint64(
            Number(QStringLiteral("select mtime from vfs_sync_folder where path=") + PeltaRec::Literal(folder)));
    }

    // A file that changed while the agent was away; the folder's time stays.
    void Rewrite(const QString& path, const QByteArray& bytes, std::int64_t mtime)
    {
        // The folder's mtime is read before the write and put back afterwards. `UTIME_OMIT` leaves
        // the access time untouched and sets only the modification time, so the folder's own time
        // stays at its old value.
        const QString folder = QFileInfo(Local(path)).path();
        struct stat info {};
        ASSERT_EQ(::stat(folder.toUtf8().constData(), &info), 0);
        MakeFile(path, bytes, mtime);
        const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.toUtf8().constData(), times, 0), 0);
    }

    // The base of the offline-change tests.
    void MakeSynchronisedTree()
    {
        // Making "\D\E" also makes "\D". All files get the same bytes and `kTime`, so the stored
        // rows match the disk exactly.
        for (const char* folder : {"\\A", "\\B", "\\D\\E", "\\R"})
            MakeFolder(QString::fromUtf8(folder));
        for (const char* file : {"\\A\\a.txt", "\\A\\b.txt", "\\B\\c.txt", "\\D\\d.txt", "\\D\\E\\e.txt", "\\top.txt",
                                 "\\R\\r.txt"})
            MakeFile(QString::fromUtf8(file), "data", kTime);
        StoreAsOnDisk();
    }

    // Changes made while the agent was not running.
    void ChangeBehindTheEnginesBack()
    {
        // One of each kind of offline change: a new file, a rename inside a folder, a rewrite in
        // place, a deleted file, a deleted folder with its subtree, a renamed folder with its
        // contents, and a new folder with a file.
        MakeFile(QStringLiteral("\\A\\new.txt"));
        Move(QStringLiteral("\\A\\b.txt"), QStringLiteral("\\A\\b2.txt"));
        Rewrite(QStringLiteral("\\B\\c.txt"), "changed in place", kTime + 100);
        Remove(QStringLiteral("\\top.txt"));
        Remove(QStringLiteral("\\D"));
        Move(QStringLiteral("\\R"), QStringLiteral("\\R2"));
        MakeFolder(QStringLiteral("\\N"));
        MakeFile(QStringLiteral("\\N\\n.txt"));
    }
};

TEST_F(PeltaSyncRescanTest, TheStartUpRescanQueuesEveryChangeMadeWhileTheAgentWasAway)
{
    MakeSynchronisedTree();
    ChangeBehindTheEnginesBack();

    // Start-up mode: checkFile false, and removeMissing true, so missing items become deletions.
    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Complete);

    // Only the folders \D and \R get deletions; the files that were inside them get none of their
    // own. The moved files are queued under their new names.
    EXPECT_EQ(Joined(Queued()), Joined({
                                    "1|\\A\\b2.txt|1",
                                    "1|\\A\\new.txt|1",
                                    "1|\\N\\n.txt|1",
                                    "1|\\R2\\r.txt|1",
                                    "2|\\B\\c.txt|1",
                                    "3|\\A\\b.txt|1",
                                    "3|\\top.txt|1",
                                    "6|\\N|1",
                                    "6|\\R2|1",
                                    "8|\\D|1",
                                    "8|\\R|1",
                                }));
    // The rows under the deleted folder are removed from the store along with its deletion.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where path like '\\D\\%'")), 0);
    // Nothing is left for a second pass to find.
    Run(QStringLiteral("update sync_request set status=4, commit_time=CURRENT_TIMESTAMP"));
    // Rows added by the first pass are given a version. The case table further down shows that a
    // row with an empty version is queued as an add again.
    Run(QStringLiteral("update vfs_sync_file set version='v1'"));
    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Complete);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where commit_time is null")), 0);
}

TEST_F(PeltaSyncRescanTest, AFullRescanRestoresWhatIsMissingInsteadOfDeletingIt)
{
    MakeSynchronisedTree();
    ChangeBehindTheEnginesBack();

    // Full mode without deletion: missing files are queued with the same action and status that
    // `QueueFileGet` gives in the last test, including the files under the removed folders.
    EXPECT_EQ(Rescan(QStringLiteral("\\"), true, false), PassResult::Complete);

    EXPECT_EQ(Joined(Queued()), Joined({
                                    "1|\\A\\b2.txt|1",
                                    "1|\\A\\new.txt|1",
                                    "1|\\N\\n.txt|1",
                                    "1|\\R2\\r.txt|1",
                                    "2|\\B\\c.txt|1",
                                    "5|\\A\\b.txt|5",
                                    "5|\\D\\E\\e.txt|5",
                                    "5|\\D\\d.txt|5",
                                    "5|\\R\\r.txt|5",
                                    "5|\\top.txt|5",
                                    "6|\\N|1",
                                    "6|\\R2|1",
                                }));
    // The folders that were removed on disk are made again so that the restored files have a place
    // to land.
    for (const char* folder : {"/D/E", "/R"})
        EXPECT_TRUE(QFileInfo(SyncRoot() + QLatin1String(folder)).isDir()) << folder;
    // The fixture's markers for the recreated folder must read back the value expected here.
    EXPECT_EQ(Markers(QStringLiteral("\\D\\E")), QStringLiteral("9"));
}

// Items the monitor saw moving here, whose move events are still to be taken
// in: their rows belong to those events. A rescan meanwhile (the one a start
// runs, say) neither makes them again under the old name, where they would
// come back beside the moved ones, nor deletes them, nor adds them under the
// new name, where the rows the event brings would join a second record and
// the service's move would find an added folder in its way. The pass over
// the new name itself, the one the event runs, takes in what is there.
TEST_F(PeltaSyncRescanTest, WhatMovedHereIsLeftToItsMove)
{
    MakeSynchronisedTree();
    Move(QStringLiteral("\\A\\a.txt"), QStringLiteral("\\A\\z.txt"));
    Move(QStringLiteral("\\R"), QStringLiteral("\\R2"));
    // Registers the two moves with the monitor as seen but not yet taken in, which is the state
    // this test covers.
    flight_.Moves().Seen(QStringLiteral("\\A\\a.txt"), QStringLiteral("\\A\\z.txt"));
    flight_.Moves().Seen(QStringLiteral("\\R"), QStringLiteral("\\R2"));

    // Both modes must leave the moved items alone: no requests, rows only under the old names, no
    // folder row for \R2, and \R not made again.
    for (const bool removeMissing : {false, true}) {
        EXPECT_EQ(Rescan(QStringLiteral("\\"), true, removeMissing), PassResult::Complete) << removeMissing;
        EXPECT_EQ(Joined(Queued()), "") << removeMissing;
        EXPECT_EQ(Joined(Rows(QStringLiteral("select path from vfs_sync_file where path in "
                                             "('\\A\\a.txt', '\\R\\r.txt', '\\A\\z.txt', '\\R2\\r.txt') "
                                             "order by path"))),
                  "\\A\\a.txt\n\\R\\r.txt")
            << removeMissing;
        EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_folder where path='\\R2'")), 0)
            << removeMissing;
        EXPECT_FALSE(QFileInfo::exists(SyncRoot() + QStringLiteral("/R"))) << removeMissing;
    }

    // The pass over the new name, as the move event would run it, queues one request with action 1
    // for the moved file.
    EXPECT_EQ(Rescan(QStringLiteral("\\R2"), true, false), PassResult::Complete);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where action=1 and path='\\R2\\r.txt'")), 1);
}

TEST_F(PeltaSyncRescanTest, EachFileDifferenceHasItsDecision)
{
    const struct {
        const char* name;
        const char* version;  // of the stored row; nullptr: no row
        QByteArray bytes;     // on disk now (stored: "data")
        std::int64_t shift;   // of the disk's time against the stored time
        bool pending;         // an open request of the path
        int queued;           // the action queued by the pass, 0 for none
        // When false, the file keeps the bytes and times its row was made from, so its change time
        // and inode still match.
        bool written = true;  // written again after its row was stored
    } cases[] = {
        {"new.txt", nullptr, "data", 0, false, XSYNCFileAdd},
        {"never-committed.txt", "", "data", 0, false, XSYNCFileAdd},
        {"same.txt", "v1", "data", 0, false, 0, false},
        // Size and time kept: only the change time tells.
        {"rewritten-alike.txt", "v1", "atad", 0, false, XSYNCFileMod},
        {"touched.txt", "v1", "data", 30, false, XSYNCFileMod},
        {"touched-60.txt", "v1", "data", 60, false, XSYNCFileMod},
        {"touched-61.txt", "v1", "data", 61, false, XSYNCFileMod},
        {"rewritten.txt", "v1", "new data", 100, false, XSYNCFileMod},
        {"resized-in-queue.txt", "v1", "new data", 0, true, 0},
        {"resized.txt", "v1", "new data", 0, false, XSYNCFileMod},
    };
    const QString big = QStringLiteral("\\T\\big.bin");
    for (const bool checkFile : {false, true}) {
        Run(QStringLiteral("delete from sync_request"));
        Run(QStringLiteral("delete from vfs_sync_file"));
        Run(QStringLiteral("delete from vfs_sync_folder"));
        MakeFolder(QStringLiteral("\\T"));
        for (const auto& test : cases) {
            // Each file is first written as "data" at `kTime` so that its row, when one is
            // inserted, matches this state.
            const QString path = QStringLiteral("\\T\\") + QLatin1String(test.name);
            MakeFile(path, "data", kTime);
            if (test.version != nullptr)
                InsertRow(path, QString::fromUtf8(test.version));
            // The pending row uses key 'k', which the check further down excludes so that only
            // requests the pass queued are counted.
            if (test.pending)
                Run(QStringLiteral("insert into sync_request (key, path, sn, agent_key, action, status) "
                                   "values ('k', ") +
                    PeltaRec::Literal(path) + QStringLiteral(", '12345', 'a', 1, 1)"));
            // Writing again after the row changes the change time even when bytes and mtime come
            // back the same, as in "rewritten-alike.txt".
            if (test.written)
                MakeFile(path, test.bytes, kTime + test.shift);
        }
        // The folder row is inserted after all its files are made, so it carries the folder's
        // latest time.
        InsertRow(QStringLiteral("\\T"));
        // A large file whose row matches is unchanged (the size is 64-bit).
        MakeFile(big, QByteArray());
        // A sparse file of 3 << 30 = 3221225472 bytes, above the signed 32-bit maximum of
        // 2147483647, so a size cut to 32 bits would not match the row.
        ASSERT_EQ(::truncate(Local(big).toUtf8().constData(), 3LL << 30), 0);
        SetMtime(big, kTime);
        InsertRow(big);
        ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());

        // The expected decisions are the same whether or not checkFile is set.
        ASSERT_EQ(Rescan(QStringLiteral("\\"), checkFile, true), PassResult::Complete);
        for (const auto& test : cases) {
            const QString path = QStringLiteral("\\T\\") + QLatin1String(test.name);
            EXPECT_EQ(Joined(Rows(QStringLiteral("select action from sync_request where key<>'k' and path=") +
                                  PeltaRec::Literal(path))),
                      test.queued == 0 ? std::string() : std::to_string(test.queued))
                << test.name << " checkFile=" << checkFile;
        }
        EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request where path=") + PeltaRec::Literal(big)), 0);
        // The whole folder is removed so the next iteration builds files and rows from nothing.
        Remove(QStringLiteral("\\T"));
    }
}

// A file or folder moved onto a name whose move has not gone up yet, then
// moved on or removed while the engine was stopped: the event is lost with
// the engine, and the move's row only renames on the service. The pass takes
// the item for missing (its deletion waits for the move) unless another open
// row of the name decides for it.
TEST_F(PeltaSyncRescanTest, AnItemGoneWhileOnlyItsMoveHereIsOpenIsMissing)
{
    const QString file = QStringLiteral("\\A\\a.txt");
    const QString folder = QStringLiteral("\\B");
    // Each case removes one item from a synchronised tree and leaves the given open rows of its
    // name. The expected action, or 0 for none, is given separately for a start-up pass and for a
    // full pass.
    const struct {
        QString path;
        std::vector<int> open;  // actions of the open rows of the name
        int removing;           // what a start-up pass queues
        int restoring;          // what a full pass queues
    } cases[] = {
        {file, {XSYNCFileMove}, XSYNCFileDel, XSYNCFileGet},
        {file, {XSYNCFileMove, XSYNCFileMove}, XSYNCFileDel, XSYNCFileGet},
        {file, {XSYNCFileMove, XSYNCFileMod}, 0, 0},
        {file, {XSYNCFileGet}, 0, 0},
        {file, {XSYNCFileMod}, 0, 0},
        {folder, {XSYNCFolderMove}, XSYNCFolderDel, 0},
        {folder, {XSYNCFolderMove, XSYNCFolderAdd}, 0, 0},
    };
    for (const auto& test : cases) {
        const QString& path = test.path;
        for (const bool removeMissing : {true, false}) {
            // All three tables are emptied and the tree is rebuilt, so each combination starts
            // from a matching store.
            for (const char* table : {"sync_request", "vfs_sync_file", "vfs_sync_folder"})
                Run(QStringLiteral("delete from ") + QLatin1String(table));
            MakeSynchronisedTree();
            Remove(path);
            // Each open row gets key 'k', so the query below sees only what the pass added for
            // that exact path.
            for (const int action : test.open)
                Run(QStringLiteral("insert into sync_request (key, path, sn, agent_key, action, status) values ('k', ") +
                    PeltaRec::Literal(path) + QStringLiteral(", '12345', 'a', ") + QString::number(action) +
                    QStringLiteral(", 1)"));
            ASSERT_EQ(Rescan(QStringLiteral("\\"), true, removeMissing), PassResult::Complete);
            // Only the item's own path is checked; rows for the files under a removed folder are
            // not part of the expectation.
            const int wanted = removeMissing ? test.removing : test.restoring;
            EXPECT_EQ(Joined(Rows(QStringLiteral("select action from sync_request where key<>'k' and path=") +
                                  PeltaRec::Literal(path))),
                      wanted == 0 ? std::string() : std::to_string(wanted))
                << path.toStdString() << ": "
                << test.open.size() << " open, first " << test.open.front() << ", removeMissing=" << removeMissing;
        }
    }
}

TEST_F(PeltaSyncRescanTest, ATimeSetOnTheDiskIsReportedAsTheDiskKeepsIt)
{
    // A time far beyond what the file system can hold is clamped (FAT and
    // network mounts round instead): the time to store is the one read back.
    MakeFile(QStringLiteral("\\a.txt"));
    // 2^40 seconds, far beyond what the file system keeps. Whatever the call writes, `readBack`
    // must equal the mtime `stat` reports afterwards.
    const std::int64_t wanted = std::int64_t(1) << 40;
    std::int64_t readBack = 0;
    ASSERT_EQ(engine_->SetFileInfo(Local(QStringLiteral("\\a.txt")), wanted, &readBack), PeltaSync::InfoFound);
    struct stat info {};
    ASSERT_EQ(::stat(Local(QStringLiteral("\\a.txt")).toUtf8().constData(), &info), 0);
    EXPECT_EQ(readBack, info.st_mtime);
}

TEST_F(PeltaSyncRescanTest, WithoutCheckFileOnlyFoldersThatChangedAreExamined)
{
    for (const char* folder : {"\\A\\Deep", "\\B", "\\C"})
        MakeFolder(QString::fromUtf8(folder));
    for (const char* file : {"\\A\\Deep\\a.txt", "\\B\\b.txt", "\\C\\c.txt"})
        MakeFile(QString::fromUtf8(file), "data", kTime);
    StoreAsOnDisk();
    // Adding a file changes \B's mtime on disk, which makes \B the only subfolder whose time
    // differs from its row.
    MakeFile(QStringLiteral("\\B\\new.txt"));

    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Complete);
    QString log = TakeLog();
    // The root is always examined; its log line ends right after "\", with a newline.
    EXPECT_TRUE(log.contains(QStringLiteral("CheckFolderDetail:\\\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("CheckFolderDetail:\\B\\")));
    // \A is passed over even though its subfolder \A\Deep exists, because \A's own time still
    // matches its row.
    EXPECT_FALSE(log.contains(QStringLiteral("CheckFolderDetail:\\A\\")));
    EXPECT_FALSE(log.contains(QStringLiteral("CheckFolderDetail:\\C\\")));
    // The folder's row now has the disk's time: the next pass passes it over.
    EXPECT_EQ(StoredMtime(QStringLiteral("\\B")),
              QFileInfo(Local(QStringLiteral("\\B"))).lastModified().toSecsSinceEpoch());

    // A full pass examines every folder, including \A\Deep, whatever their times.
    EXPECT_EQ(Rescan(QStringLiteral("\\"), true, false), PassResult::Complete);
    log = TakeLog();
    for (const char* folder : {"\\A\\", "\\A\\Deep\\", "\\B\\", "\\C\\"})
        EXPECT_TRUE(log.contains(QStringLiteral("CheckFolderDetail:") + QLatin1String(folder))) << folder;
    EXPECT_TRUE(log.contains(QStringLiteral("PeltaSync::ResyncLocal End:\\")));
}

// Rows kept before the store had change times and inodes: the first pass
// looks at their folders, fills both in without sending anything, and the
// next pass passes the unchanged folders over again.
TEST_F(PeltaSyncRescanTest, RowsWithoutChangeTimesAreFilledInOnce)
{
    // Rows of an earlier version: the first rescan after the upgrade writes
    // their stamps a hundred rows a statement, not a statement or more a
    // file, and sends nothing.
    constexpr int kFiles = 30;
    MakeFolder(QStringLiteral("\\A"));
    for (int n = 0; n < kFiles; ++n)
        MakeFile(QStringLiteral("\\A\\f%1.txt").arg(n), "data", kTime);
    StoreAsOnDisk();
    // Zeroes both stamps, as rows written before the store kept them would have.
    Run(QStringLiteral("update vfs_sync_file set change_time=0, inode=0"));

    const long before = PreparedStatementCount::Now();
    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Complete);
    // Fewer than ten prepared statements for thirty files means the stamps are written in batches
    // and not one file at a time.
    EXPECT_LT(PreparedStatementCount::Now() - before, 10);
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("CheckFolderDetail:\\A\\")));
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request")), 0);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where change_time=0 or inode=0")), 0);
    // The filled-in stamp must be the disk's own, as `StampOnDisk` gives it.
    EXPECT_EQ(Joined(Rows(QStringLiteral("select change_time, inode from vfs_sync_file where path='\\A\\f7.txt'"))),
              StampOnDisk(QStringLiteral("\\A\\f7.txt")));

    // With the stamps filled in and the folder's time stored, a second pass no longer examines \A.
    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Complete);
    EXPECT_FALSE(TakeLog().contains(QStringLiteral("CheckFolderDetail:\\A\\")));
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sync_request")), 0);
}

TEST_F(PeltaSyncRescanTest, StartPathsAndFoldersThatAreNotThere)
{
    MakeFile(QStringLiteral("\\a.txt"));
    StoreAsOnDisk();
    // An empty start path and "0" are both treated as the root; the pass ends with the root's End
    // line.
    for (const char* path : {"", "0"}) {
        EXPECT_EQ(Rescan(QString::fromUtf8(path), false, true), PassResult::Complete);
        EXPECT_TRUE(TakeLog().contains(QStringLiteral("PeltaSync::ResyncLocal End:\\\n"))) << path;
    }
    // A start folder that is not there still counts as Complete, but the pass logs its Start and
    // never reaches End.
    EXPECT_EQ(Rescan(QStringLiteral("\\Nowhere"), true, true), PassResult::Complete);
    const QString log = TakeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("PeltaSync::ResyncLocal Start:\\Nowhere, checkFile=true")));
    EXPECT_FALSE(log.contains(QStringLiteral("PeltaSync::ResyncLocal End:")));
    // A path that climbs out of the sync folder makes the pass fail.
    EXPECT_EQ(Rescan(QStringLiteral("\\..\\x"), true, true), PassResult::Failed);
}

TEST_F(PeltaSyncRescanTest, AFolderWithManyStoredSubfoldersIsLookedAtLater)
{
    // \Many has 101 stored subfolders and \Hundred has exactly 100. Only \Many is put off, so 100
    // stays below the count at which a folder is checked later.
    for (int n = 0; n < 101; ++n)
        MakeFolder(QStringLiteral("\\Many\\s%1").arg(n));
    for (int n = 0; n < 100; ++n)
        MakeFolder(QStringLiteral("\\Hundred\\s%1").arg(n));
    MakeFolder(QStringLiteral("\\Other"));
    StoreAsOnDisk();

    EXPECT_EQ(Rescan(QStringLiteral("\\"), true, false), PassResult::Complete);
    const QString log = TakeLog();
    EXPECT_EQ(log.count(QStringLiteral("check later:")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("check later:\\Many")));
    const qsizetype deferred = log.indexOf(QStringLiteral("check later:\\Many"));
    // The deferral is logged before \Other is examined, and \Many's subfolders are examined only
    // after \Hundred's.
    EXPECT_LT(deferred, log.indexOf(QStringLiteral("CheckFolderDetail:\\Other\\")));
    EXPECT_GT(log.lastIndexOf(QStringLiteral("CheckFolderDetail:\\Many\\")),
              log.indexOf(QStringLiteral("CheckFolderDetail:\\Hundred\\s0\\")));
}

TEST_F(PeltaSyncRescanTest, AnAbortEndsThePassAndLeavesTheFolderTimeForTheNextOne)
{
    MakeFolder(QStringLiteral("\\A"));
    MakeFile(QStringLiteral("\\A\\a.txt"), "data", kTime);
    StoreAsOnDisk();
    const qint64 stored = StoredMtime(QStringLiteral("\\A"));
    MakeFile(QStringLiteral("\\A\\first.txt"));
    MakeFile(QStringLiteral("\\A\\second.txt"));
    // The settings change while the first new file is being added.
    FileInUse::Override([&](const QString&) {
        engine_->SetAgentSetting(&settings_);
        return false;
    });

    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Aborted);
    // An aborted pass keeps \A's old stored time, so the next pass examines \A again and finds the
    // second file.
    EXPECT_EQ(StoredMtime(QStringLiteral("\\A")), stored);
    // Exactly one request: the first file was queued before the abort, and the second was never
    // reached.
    EXPECT_EQ(Requests().size(), 1);
    EXPECT_FALSE(TakeLog().contains(QStringLiteral("PeltaSync::ResyncLocal End:")));

    // Even with the abort flag cleared, an application in its exit state makes a pass end as
    // Aborted.
    engine_->ClearAbort();
    AppState = XAPPExit;
    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Aborted);
}

TEST_F(PeltaSyncRescanTest, AFolderThatCannotBeListedIsSkippedNeverTakenForEmpty)
{
    MakeFolder(QStringLiteral("\\Locked\\Sub"));
    MakeFolder(QStringLiteral("\\Open"));
    for (const char* file : {"\\Locked\\a.txt", "\\Locked\\Sub\\b.txt", "\\Open\\c.txt", "\\Open\\d.txt"})
        MakeFile(QString::fromUtf8(file), "data", kTime);
    StoreAsOnDisk();
    Remove(QStringLiteral("\\Open\\d.txt"));
    // Listing \Locked fails with `EACCES`; every other folder lists normally.
    LocalListing::Override([&](const QString& full) { return full == Local(QStringLiteral("\\Locked")) ? EACCES : 0; });

    for (const bool removeMissing : {true, false}) {
        // One unreadable folder makes the whole pass Failed in both modes, but nothing below it is
        // deleted or restored.
        EXPECT_EQ(Rescan(QStringLiteral("\\"), true, removeMissing), PassResult::Failed);
        EXPECT_EQ(Joined(Rows(QStringLiteral("select action, path from sync_request where path like '\\Locked\\%'"))),
                  "");
        EXPECT_TRUE(TakeLog().contains(QStringLiteral("cannot list the folder: Permission denied, skipped:\\Locked")));
    }
    // What could be read was compared.
    EXPECT_EQ(Joined(Queued()), Joined({"3|\\Open\\d.txt|1"}));
    // Both rows under \Locked stay, one of them in its subfolder.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where path like '\\Locked\\%'")), 2);
}

TEST_F(PeltaSyncRescanTest, AStoreReadThatFailsDeletesNothing)
{
    MakeFolder(QStringLiteral("\\A\\Gone"));
    MakeFile(QStringLiteral("\\A\\a.txt"), "data", kTime);
    StoreAsOnDisk();
    Remove(QStringLiteral("\\A\\Gone"));
    // The pass's query of the files fails; the engine's other reads work.
    Run(QStringLiteral("alter table vfs_sync_file rename column version to old_version"));

    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Failed);
    EXPECT_EQ(Rescan(QStringLiteral("\\"), true, true), PassResult::Failed);
    EXPECT_EQ(Joined(Queued()), "");
    // \A\Gone's row stays although the folder is gone from disk, because a failed read must not
    // turn into deletions.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_folder where path='\\A\\Gone'")), 1);
}

TEST_F(PeltaSyncRescanTest, AFolderRowWithABadKeyIsSkippedWithItsSubtree)
{
    MakeFolder(QStringLiteral("\\A"));
    MakeFolder(QStringLiteral("\\B"));
    MakeFile(QStringLiteral("\\top.txt"), "data", kTime);
    StoreAsOnDisk();
    // \A's row gets an empty key, which the pass rejects as not a key.
    Run(QStringLiteral("update vfs_sync_folder set key='' where path='\\A'"));
    // A new subfolder under \A that the pass must not reach, since \A's subtree is skipped.
    MakeFolder(QStringLiteral("\\A\\New"));

    for (const bool checkFile : {true, false}) {
        EXPECT_EQ(Rescan(QStringLiteral("\\"), checkFile, false), PassResult::Failed);
        EXPECT_TRUE(TakeLog().contains(QStringLiteral("stored folder key is not a key, skipped:\\A")));
    }
    // Nothing of the sync folder's own rows was taken for \A's, and nothing
    // below \A was looked at.
    EXPECT_FALSE(QFileInfo::exists(Local(QStringLiteral("\\A\\B"))));
    EXPECT_EQ(Joined(Queued()), "");
}

TEST_F(PeltaSyncRescanTest, AFolderDeletedDuringThePassIsGoneOnlyWhenItsParentSaysSo)
{
    MakeFolder(QStringLiteral("\\B\\Deep"));
    for (const char* file : {"\\B\\b.txt", "\\B\\Deep\\c.txt"})
        MakeFile(QString::fromUtf8(file), "data", kTime);
    StoreAsOnDisk();
    MakeFile(QStringLiteral("\\new.txt"));
    MakeFile(QStringLiteral("\\B\\new.txt"));
    // \B goes while the sync folder's new file is being added: after the walk
    // listed it, before it is looked at in detail.
    FileInUse::Override([&](const QString& full) {
        if (full.endsWith(QLatin1String("/new.txt")) && QFileInfo::exists(Local(QStringLiteral("\\B"))))
            QDir(Local(QStringLiteral("\\B"))).removeRecursively();
        return false;
    });

    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Complete);
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("folder vanished during the pass:\\B")));
    // One deletion for the folder; none for what was inside it.
    EXPECT_EQ(Joined(Queued()), Joined({"1|\\new.txt|1", "8|\\B|1"}));
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where path like '\\B\\%'")), 0);
}

TEST_F(PeltaSyncRescanTest, ItemsThatAreNotFilesOrFoldersAreNeverFollowedOrRemoved)
{
    MakeFolder(QStringLiteral("\\A"));
    MakeFile(QStringLiteral("\\A\\was-a-file"), "data", kTime);
    StoreAsOnDisk();
    // The stored file is replaced by a FIFO of the same name. Two symbolic links point at the file
    // system's root, and a socket and a file with a name that is not valid UTF-8 are added.
    Remove(QStringLiteral("\\A\\was-a-file"));
    ASSERT_EQ(::mkfifo(Local(QStringLiteral("\\A\\was-a-file")).toUtf8().constData(), 0600), 0);
    ASSERT_EQ(::symlink("/", Local(QStringLiteral("\\A\\root")).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("/", Local(QStringLiteral("\\root")).toUtf8().constData()), 0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = Local(QStringLiteral("\\A\\socket")).toUtf8();
    // The path must be strictly shorter than `sun_path`, so the zeroed address keeps a terminating
    // zero after the copy.
    ASSERT_LT(socketPath.size(), int(sizeof address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray badName = Local(QStringLiteral("\\A\\")).toUtf8() + "bad\xff";
    // Opening with `O_CREAT` makes the badly named file; its descriptor is closed at once.
    ASSERT_EQ(::close(::open(badName.constData(), O_CREAT | O_WRONLY, 0600)), 0);

    EXPECT_EQ(Rescan(QStringLiteral("\\"), true, true), PassResult::Complete);
    ::close(socket);
    ::unlink(badName.constData());

    EXPECT_EQ(Joined(Queued()), "");
    // The row of the file that became a FIFO is neither deleted nor replaced.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where path='\\A\\was-a-file'")), 1);
    const QString log = TakeLog();
    for (const char* line : {"skipped FIFO:", "skipped symbolic link:", "skipped socket:", "name is not UTF-8"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
    // Neither link to "/" is followed into a folder examination.
    EXPECT_FALSE(log.contains(QStringLiteral("CheckFolderDetail:\\root")));
}

TEST_F(PeltaSyncRescanTest, NamesCompareExactly)
{
    MakeFolder(QStringLiteral("\\Docs"));
    MakeFile(QStringLiteral("\\Docs\\a.txt"), "data", kTime);
    StoreAsOnDisk();
    // A rename that changes only the case of the name.
    Move(QStringLiteral("\\Docs"), QStringLiteral("\\docs"));

    EXPECT_EQ(Rescan(QStringLiteral("\\"), true, true), PassResult::Complete);
    // The case-only rename is seen as a new folder \docs with its file, plus a deletion of \Docs.
    EXPECT_EQ(Joined(Queued()), Joined({"1|\\docs\\a.txt|1", "6|\\docs|1", "8|\\Docs|1"}));
}

TEST_F(PeltaSyncRescanTest, HiddenFoldersAndTheCacheFolderAreNotAddedHiddenFilesAre)
{
    MakeFolder(QStringLiteral("\\.hidden"));
    MakeFolder(QStringLiteral("\\Sub\\.tessaron.cache"));
    MakeFile(QStringLiteral("\\.hidden\\a.txt"));
    MakeFile(QStringLiteral("\\.profile"));
    // The mount marker is written before the cache folder's file is made; neither is queued.
    ASSERT_TRUE(MountedFolder(SyncRoot()).WriteMarker());
    MakeFile(QStringLiteral("\\.tessaron.cache\\_0123"));

    EXPECT_EQ(Rescan(QStringLiteral("\\"), true, true), PassResult::Complete);
    // \Sub is added even though its only child is the cache folder, which is not. The hidden file
    // \.profile is added; the hidden folder \.hidden and its file are not.
    EXPECT_EQ(Joined(Queued()), Joined({"1|\\.profile|1", "6|\\Sub|1"}));
}

TEST_F(PeltaSyncRescanTest, ARescanOfOneFolderStaysInItsSubtree)
{
    // Names that a pattern would take for wildcards, and a quote.
    for (const char* folder : {"\\50%_o'k", "\\50%Xo'kk", "\\50%_o'k2"})
        MakeFolder(QString::fromUtf8(folder));
    for (const char* file : {"\\50%_o'k\\a.txt", "\\50%Xo'kk\\b.txt", "\\50%_o'k2\\c.txt"})
        MakeFile(QString::fromUtf8(file), "data", kTime);
    StoreAsOnDisk();
    // Every file is removed, so a pass that strayed into a sibling folder would queue deletions
    // there.
    for (const char* file : {"\\50%_o'k\\a.txt", "\\50%Xo'kk\\b.txt", "\\50%_o'k2\\c.txt"})
        Remove(QString::fromUtf8(file));

    EXPECT_EQ(Rescan(QStringLiteral("\\50%_o'k"), true, true), PassResult::Complete);
    // Only the started folder's own file is queued, although the sibling names differ from it only
    // by % and _ characters or a suffix.
    EXPECT_EQ(Joined(Queued()), Joined({"3|\\50%_o'k\\a.txt|1"}));
}

TEST_F(PeltaSyncRescanTest, AnEmptyMountPointStartsNoPass)
{
    MakeFolder(QStringLiteral("\\A"));
    MakeFile(QStringLiteral("\\A\\a.txt"), "data", kTime);
    MakeFile(QStringLiteral("\\top.txt"), "data", kTime);
    StoreAsOnDisk();
    // The disk is unmounted: an empty folder is left in its place.
    ASSERT_TRUE(QDir(SyncRoot()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(SyncRoot()));

    // Both the root and a subfolder fail. Nothing is queued, and both stored files stay.
    EXPECT_EQ(Rescan(QStringLiteral("\\"), false, true), PassResult::Failed);
    EXPECT_EQ(Rescan(QStringLiteral("\\A"), true, true), PassResult::Failed);
    EXPECT_EQ(Joined(Queued()), "");
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), 2);
    EXPECT_TRUE(TakeLog().contains(QStringLiteral("MountedFolder:not mounted, syncing paused:")));

    // Gone with its parent: the disk itself is gone.
    ASSERT_TRUE(QDir(SyncRoot()).removeRecursively());
    // With the root itself gone the pass fails and does not create the root again.
    EXPECT_EQ(Rescan(QStringLiteral("\\"), true, false), PassResult::Failed);
    EXPECT_FALSE(QFileInfo::exists(SyncRoot()));
    EXPECT_EQ(Joined(Queued()), "");
}

TEST_F(PeltaSyncRescanTest, ADiskThatGoesAwayDuringThePassLosesNothing)
{
    MakeFolder(QStringLiteral("\\A"));
    MakeFile(QStringLiteral("\\A\\a.txt"), "data", kTime);
    MakeFile(QStringLiteral("\\top.txt"), "data", kTime);
    StoreAsOnDisk();
    // Unmounted between the walk's listing of the sync folder and its
    // detailed look: an empty mount point is listed instead.
    int listings = 0;
    LocalListing::Override([&](const QString& full) {
        // The second listing of the root is the detailed look after the walk. It swaps in an empty
        // folder, and the root's contents are kept under ".away".
        if (full == SyncRoot() && ++listings == 2) {
            const QByteArray away = (SyncRoot() + QStringLiteral(".away")).toUtf8();
            EXPECT_EQ(::rename(SyncRoot().toUtf8().constData(), away.constData()), 0);
            EXPECT_TRUE(QDir().mkpath(SyncRoot()));
        }
        return 0;
    });

    EXPECT_EQ(Rescan(QStringLiteral("\\"), true, true), PassResult::Failed);
    EXPECT_EQ(Joined(Queued()), "");
    // The store keeps its one folder row and both file rows, as it was before the pass.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_folder")), 1);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), 2);
}

TEST_F(PeltaSyncRescanTest, ADownloadIsQueuedOnceAndSignalled)
{
    MakeFile(QStringLiteral("\\a.txt"), "data", kTime);
    StoreAsOnDisk();
    PeltaRecVfsSyncFile record;
    record.kind = XFSFile;
    record.path = QStringLiteral("\\a.txt");
    ASSERT_TRUE(engine_->Db().RecGet(record));
    // The event is reset so the waits below see only what these calls signal.
    evtRequestFileTransfer.Reset();

    EXPECT_TRUE(engine_->QueueFileGet(record));
    EXPECT_EQ(evtRequestFileTransfer.Wait(0), Event::WaitResult::Signalled);
    // A second call for the same file still returns true, but it queues nothing and does not
    // signal.
    EXPECT_TRUE(engine_->QueueFileGet(record));
    EXPECT_EQ(evtRequestFileTransfer.Wait(0), Event::WaitResult::TimedOut);
    EXPECT_EQ(Joined(Queued()), "5|\\a.txt|5");
    const QString log = TakeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Add queue success:XSYNCFileGet:\\a.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("Add queue fail:XSYNCFileGet:\\a.txt:already exists")));

    // A key that is not a key, or a path that climbs out of the sync folder, makes the call return
    // false and queue nothing.
    record.key = QStringLiteral("not a key");
    EXPECT_FALSE(engine_->QueueFileGet(record));
    record.key = engine_->RecordKey(QStringLiteral("\\a.txt"));
    record.path = QStringLiteral("\\..\\a.txt");
    EXPECT_FALSE(engine_->QueueFileGet(record));
    EXPECT_EQ(Queued().size(), 1);
}

}  // namespace
