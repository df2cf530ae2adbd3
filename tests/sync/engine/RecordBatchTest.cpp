/*
 * Checks that RecordBatch queues record writes against the store and sends them on Flush. The
 * queued writes are inserts, folder time changes, deletes, file moves and updates by key. Pending
 * counts what is queued, and Flush empties it. TakeWritten hands back the inserted records once
 * and then is empty. The tests use batches larger than one statement holds, then check the tables
 * with SQL counts.
 */
#include "tests/sync/SyncFixture.h"

#include "foundation/db/PeltaDb.h"
#include "foundation/db/PeltaRec.h"
#include "sync/engine/RecordBatch.h"

#include <gtest/gtest.h>

namespace {

class RecordBatchTest : public SyncFixture {
protected:
    // Keys come from the path via FillRecordKeys. The size of 5 << 30 = 5368709120 does not fit in
    // 32 bits, so any narrowing on the way to the store shows up in the size counts.
    PeltaRecVfsSyncFile Record(int kind, const QString& path, std::int32_t mtime)
    {
        PeltaRecVfsSyncFile record;
        record.kind = kind;
        record.path = path;
        engine_->FillRecordKeys(record);
        record.version = QStringLiteral("v");
        record.mtime = mtime;
        record.ctime = mtime;
        record.size = std::int64_t(5) << 30;
        return record;
    }
};

TEST_F(RecordBatchTest, LargeBatchesGoOutWholeAndNeverDoubleARow)
{
    // A file row for \f7.txt with mtime 1, already in the store before the batch queues its own
    // \f7.txt.
    PeltaRecVfsSyncFile existing = Record(XFSFile, QStringLiteral("\\f7.txt"), 1);
    ASSERT_TRUE(engine_->Db().RecAdd(existing, true));
    PeltaRecVfsSyncFile otherKind = Record(XFSFolder, QStringLiteral("\\f3.txt"), 1);
    ASSERT_TRUE(engine_->Db().RecAdd(otherKind, true));
    RecordBatch batch(engine_->Db());
    // 450 rounds of one file and one folder each give the 900 that Pending reports. The folder
    // names carry an apostrophe to test SQL quoting.
    for (int n = 0; n < 450; ++n) {
        batch.Insert(Record(XFSFile, QStringLiteral("\\f%1.txt").arg(n), 100));
        batch.Insert(Record(XFSFolder, QStringLiteral("\\It's %1").arg(n), 100));
    }
    EXPECT_EQ(batch.Pending(), 900);
    EXPECT_TRUE(batch.Flush());
    EXPECT_EQ(batch.Pending(), 0);
    // Written as given: all but the file whose row was there and the file
    // whose path has a folder row.
    QSet<QString> written;
    for (const PeltaRecVfsSyncFile& record : batch.TakeWritten()) {
        EXPECT_EQ(record.mtime, 100);
        written.insert(record.path);
    }
    // 900 queued minus the two refused files, \f7.txt and \f3.txt, leaves 898.
    EXPECT_EQ(written.size(), 898);
    EXPECT_FALSE(written.contains(QStringLiteral("\\f7.txt")));
    EXPECT_FALSE(written.contains(QStringLiteral("\\f3.txt")));
    EXPECT_TRUE(written.contains(QStringLiteral("\\f449.txt")));
    // TakeWritten hands the list over, so a second call finds it empty.
    EXPECT_TRUE(batch.TakeWritten().empty());
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), 450);
    EXPECT_EQ(Number(QStringLiteral("select count(distinct path) from vfs_sync_file")), 450);
    // The row that was there first wins.
    EXPECT_EQ(Number(QStringLiteral("select mtime from vfs_sync_file where path='\\f7.txt'")), 1);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where size=5368709120")), 450);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_folder where name like 'It''s %'")), 450);

    // Folders 0 to 249 get mtime 2000+n, so the sum is 250·2000 + (0+1+…+249) = 500000 + 31125 =
    // 531125.
    for (int n = 0; n < 250; ++n)
        batch.SetFolderMtime(engine_->RecordKey(QStringLiteral("\\It's %1").arg(n)), 2000 + n);
    batch.Delete(QStringLiteral("\\f1.txt"), XFSFile);
    batch.Delete(QStringLiteral("\\It's 449"), XFSFolder);
    EXPECT_TRUE(batch.Flush());
    EXPECT_EQ(Number(QStringLiteral("select sum(mtime) from vfs_sync_folder where mtime>=2000")),
              250 * 2000 + 249 * 250 / 2);
    // 450 folders minus the 250 given new times minus \It's 449, which was deleted and still had
    // mtime 100, leaves 199.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_folder where mtime=100")), 199);
    // One file row fewer than before the flush: the deleted \f1.txt.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), 449);
}

// Files moved with their folder and files written anew, by key, more than
// a statement's worth: every row takes its new facts, the others stay.
TEST_F(RecordBatchTest, FilesMovedAndUpdatedByKeyInBatches)
{
    RecordBatch batch(engine_->Db());
    // MaxRows plus 50 cannot go out in one statement of MaxRows rows.
    const int files = RecordBatch::MaxRows + 50;
    for (int n = 0; n < files; ++n)
        batch.Insert(Record(XFSFile, QStringLiteral("\\Old\\it's %1").arg(n), 100));
    // A row that is never moved or updated. The last check shows it keeps mtime 100.
    batch.Insert(Record(XFSFile, QStringLiteral("\\Other"), 100));
    ASSERT_TRUE(batch.Flush());

    for (int n = 0; n < files; ++n) {
        const QString path = QStringLiteral("\\New\\it's %1").arg(n);
        // The arguments are the old key, the new path, the new key and the new parent's key.
        batch.MoveFile(engine_->RecordKey(QStringLiteral("\\Old\\it's %1").arg(n)), path, engine_->RecordKey(path),
                       engine_->RecordKey(QStringLiteral("\\New")));
    }
    EXPECT_EQ(batch.Pending(), files);
    EXPECT_TRUE(batch.Flush());
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where path like '\\New\\it''s %' and "
                                    "name like 'it''s %' and parent='") +
                     engine_->RecordKey(QStringLiteral("\\New")) + QLatin1Char('\'')),
              files);
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where key=") +
                     PeltaRec::Literal(engine_->RecordKey(QStringLiteral("\\New\\it's 249")))),
              1);

    for (int n = 0; n < files; ++n) {
        PeltaRecVfsSyncFile record = Record(XFSFile, QStringLiteral("\\New\\it's %1").arg(n), 300 + n);
        record.version = QStringLiteral("v2");
        record.changeTime = 7;
        record.inode = 8;
        batch.UpdateFile(record);
    }
    EXPECT_TRUE(batch.Flush());
    // substr(name, 6) takes the number from "it's N". For "it's 249" that is 249, so the expected
    // mtime is 300 + 249 = 549, the value UpdateFile was given.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file where version='v2' and change_time=7 and "
                                    "inode=8 and mtime=300+cast(substr(name, 6) as integer) and size=5368709120")),
              files);
    EXPECT_EQ(Number(QStringLiteral("select mtime from vfs_sync_file where path='\\Other'")), 100);
}

}  // namespace
