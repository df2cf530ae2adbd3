#include "foundation/db/LithosSQLiteDatabase.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/text/PeltaJSON.h"
#include "tests/support/ProfileDbFixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

// 5·2^30 = 5368709120 lies above the 32-bit range, so it keeps its value only if the size passes
// through 64 bits. The size test adds 7 and expects 5368709127 in the column.
constexpr std::int64_t kFiveGiB = std::int64_t(5) << 30;

// The layout every file has after the upgrades, as "name:declared type".
const QStringList kFileColumns = {"key:VARCHAR(32)", "sn:VARCHAR(32)", "parent:VARCHAR(32)",
                                  "name:TEXT",       "path:TEXT",      "version:VARCHAR(32)",
                                  "ctime:INT",       "mtime:INT",      "size:UNSIGNED BIG INT",
                                  "crc:VARCHAR(8)",  "isSynced:INT",   "change_time:INT",
                                  "inode:INT"};
const QStringList kFolderColumns = {"key:VARCHAR(32)", "sn:VARCHAR(32)", "parent:VARCHAR(32)",
                                    "name:TEXT",       "path:TEXT",      "version:VARCHAR(32)",
                                    "ctime:INT",       "mtime:INT",      "crc:VARCHAR(8)"};
// The list ends with priority, the column a later upgrade adds. Opened old files must still read 0
// in that column.
const QStringList kRequestColumns = {"key:VARCHAR(32)",
                                     "path:TEXT",
                                     "path2:TEXT",
                                     "sn:VARCHAR(32)",
                                     "agent_key:VARCHAR(32)",
                                     "request_time:INT",
                                     "commit_time:INT",
                                     "update_time:INT",
                                     "action:INT",
                                     "opt:TEXT",
                                     "status:INT",
                                     "server_response:INT",
                                     "sync_journal_key:VARCHAR(32)",
                                     "sync_journal_key_checksum:VARCHAR(32)",
                                     "sync_journal_key_expire:INT",
                                     "err_count:INT",
                                     "priority:INT"};
// The log table keeps the same four columns in every case tested.
const QStringList kLogColumns = {"key:VARCHAR(32)", "level:INT", "time:INT", "desc:TEXT"};

// These are the index names made by the statements in kStepOne, two per table.
const QStringList kStepOneIndexes = {"idx_sync_request_1",  "idx_sync_request_2",    "idx_vfs_sync_file_1",
                                     "idx_vfs_sync_file_2", "idx_vfs_sync_folder_1", "idx_vfs_sync_folder_2"};
// Made on every open, whatever the upgrade steps did.
const QStringList kOpenIndexes = {"idx_sync_request_open", "idx_vfs_sync_file_parent", "idx_vfs_sync_folder_parent"};

// Replays the first upgrade step as an old file would have run it. The upgrade test appends this
// to the bare CREATE TABLE texts to build a file left by that step.
const QStringList kStepOne = {
    "alter table vfs_sync_file add column crc VARCHAR(8);",
    "alter table vfs_sync_file add column isSynced int default 0;",
    "create index if not exists idx_vfs_sync_file_1 on vfs_sync_file (key, parent);",
    "create index if not exists idx_vfs_sync_file_2 on vfs_sync_file (path);",
    "create index if not exists idx_vfs_sync_folder_1 on vfs_sync_folder (key, parent);",
    "create index if not exists idx_vfs_sync_folder_2 on vfs_sync_folder (path);",
    "create index if not exists idx_sync_request_1 on sync_request (key);",
    "create index if not exists idx_sync_request_2 on sync_request (path);",
};

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// Builds a record under the root parent "\\" with a fixed sn and fixed times. The name is the text
// after the last backslash, so "\\d\\it's" gives "it's".
PeltaRecVfsSyncFile Record(int kind, const QString& key, const QString& path)
{
    PeltaRecVfsSyncFile record;
    record.kind = kind;
    record.key = key;
    record.sn = QStringLiteral("sn1");
    record.parent = QStringLiteral("\\");
    record.name = path.section(QLatin1Char('\\'), -1);
    record.path = path;
    // Version and size are filled only for XFSFile, so a folder record matches what a folder row
    // gives back.
    record.version = kind == XFSFile ? QStringLiteral("v1") : QString();
    record.ctime = 10;
    record.mtime = 20;
    record.size = kind == XFSFile ? 30 : 0;
    return record;
}

// The stored fields that RecGet gives back, for comparing two records.
std::string Fields(const PeltaRecVfsSyncFile& record)
{
    // Kind, found and error are left out because they describe the lookup, not the stored row. The
    // '|' join makes a mismatch print as one readable string.
    return QStringList{record.key,
                       record.sn,
                       record.parent,
                       record.name,
                       record.path,
                       record.version,
                       QString::number(record.ctime),
                       QString::number(record.mtime),
                       QString::number(record.size)}
        .join(QLatin1Char('|'))
        .toStdString();
}

class PeltaDbTest : public ProfileDbFixture {
protected:
    QStringList Columns(const QString& table)
    {
        QStringList columns;
        for (const QString& row : Rows(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
            const QStringList cells = row.split(QLatin1Char('|'));
            columns << cells[1] + QLatin1Char(':') + cells[2];
        }
        return columns;
    }

    QStringList Indexes()
    {
        QStringList names;
        for (const char* table : {"vfs_sync_file", "vfs_sync_folder", "sync_request", "log"}) {
            for (const QString& row : Rows(QStringLiteral("PRAGMA index_list(%1)").arg(QLatin1String(table))))
                names << row.split(QLatin1Char('|'))[1];
        }
        return Sorted(names);
    }

    // Checks the columns of all four tables and the full set of index names. An extra index fails
    // the check as surely as a missing one.
    void ExpectCurrentLayout(const QStringList& indexes)
    {
        EXPECT_EQ(Lines(Columns(QStringLiteral("vfs_sync_file"))), Lines(kFileColumns));
        EXPECT_EQ(Lines(Columns(QStringLiteral("vfs_sync_folder"))), Lines(kFolderColumns));
        EXPECT_EQ(Lines(Columns(QStringLiteral("sync_request"))), Lines(kRequestColumns));
        EXPECT_EQ(Lines(Columns(QStringLiteral("log"))), Lines(kLogColumns));
        EXPECT_EQ(Lines(Indexes()), Lines(Sorted(indexes)));
    }

    // Includes each object's sql text. Any change a second migration makes, even to a definition
    // with an unchanged name, therefore shows as a difference.
    QStringList Schema() { return Rows(QStringLiteral("select type, name, sql from sqlite_master order by name")); }

    // Callers pass either a key or a path and leave the other empty. The streamed path and key
    // label a failed lookup in the test output.
    PeltaRecVfsSyncFile Get(int kind, const QString& key, const QString& path)
    {
        PeltaRecVfsSyncFile record;
        record.kind = kind;
        record.key = key;
        record.path = path;
        EXPECT_TRUE(db_->RecGet(record)) << path.toStdString() << key.toStdString();
        EXPECT_TRUE(record.found);
        EXPECT_FALSE(record.error);
        return record;
    }
};

TEST_F(PeltaDbTest, NewFileHasTheUpgradedLayoutAndParentListingsUseAnIndex)
{
    EXPECT_TRUE(QFile::exists(DbPath()));
    ExpectCurrentLayout(kStepOneIndexes + kOpenIndexes);
    // Exactly four tables means the upgrades added columns and indexes but no tables.
    EXPECT_EQ(Number(QStringLiteral("select count(*) from sqlite_master where type='table'")), 4);

    for (const char* table : {"vfs_sync_file", "vfs_sync_folder"}) {
        const QStringList plan =
            Rows(QStringLiteral("explain query plan select * from %1 where parent='abc'").arg(QLatin1String(table)));
        ASSERT_EQ(plan.size(), 1);
        // Each table's plan must be a single row that names its own parent index, for example
        // "USING INDEX idx_vfs_sync_file_parent (parent=?)". A listing by parent must not scan the
        // table.
        EXPECT_TRUE(plan[0].contains(QStringLiteral("USING INDEX idx_%1_parent (parent=?)").arg(QLatin1String(table))))
            << plan[0].toStdString();
    }
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QLatin1Char('\n')).toStdString();
}

// Old files: the four tables as first made, then as left by each earlier
// upgrade. Opening adds exactly what is missing and keeps the rows.
TEST_F(PeltaDbTest, OpeningAnOldFileAddsOnlyWhatIsMissing)
{
    // Each case rebuilds the file by hand, so that opening it tests only what PeltaDb adds on top.
    struct Case {
        const char* label;
        QStringList afterTables;  // run on the old file after the four CREATE TABLE texts
        QStringList indexes;      // expected afterwards
    };
    // In the last case crc exists while step one's indexes do not. Because the step is judged done
    // by that column, only the indexes made on every open are expected.
    const std::vector<Case> cases = {
        {"first layout", {}, kStepOneIndexes + kOpenIndexes},
        {"file crc, no priority", kStepOne, kStepOneIndexes + kOpenIndexes},
        {"priority, no folder crc",
         kStepOne + QStringList{"alter table sync_request add column priority int default 0;"},
         kStepOneIndexes + kOpenIndexes},
        // crc present without the indexes of its step: that step is not run again.
        {"file crc only",
         {"alter table vfs_sync_file add column crc VARCHAR(8);",
          "alter table vfs_sync_file add column isSynced int default 0;"},
         kOpenIndexes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The fixture's object is dropped before its file is removed and rebuilt under it.
        db_.reset();
        ASSERT_TRUE(QFile::remove(DbPath()));
        {
            // The inner block ends this connection before NewDb opens the same file to upgrade it.
            Lithos::SQLiteDatabase old(QFile::encodeName(DbPath()).toStdString(),
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            Lithos::SQLiteStatement statement(&old);
            // Uses PeltaDb's own first CREATE TABLE texts, followed by the statements of the later
            // steps the case claims to have run.
            for (const QString& sql : QStringList{PeltaDb::CreateFileTableSql, PeltaDb::CreateFolderTableSql,
                                                  PeltaDb::CreateRequestTableSql, PeltaDb::CreateLogTableSql} +
                                          c.afterTables)
                statement.ExecuteOnce(sql);
            // Only columns from the first layout are filled, so every later column must get its
            // value from the upgrade.
            statement.ExecuteOnce(
                QStringLiteral("insert into vfs_sync_file (key, sn, parent, name, path, version, ctime, mtime, size) "
                               "values ('k1', 's1', '\\', 'a', '\\a', 'v', 1, 2, 3)"));
            statement.ExecuteOnce(
                QStringLiteral("insert into sync_request (key, path, sn, agent_key, action, status) values ('k1', "
                               "'\\a', 's1', 'ag', 1, 1)"));
        }

        // Opening through a new PeltaDb runs the upgrade on the old file.
        db_ = NewDb();
        ExpectCurrentLayout(c.indexes);
        // A row written before change times and inodes were kept reads
        // them as not known.
        EXPECT_EQ(Lines(Rows(QStringLiteral("select key, sn, parent, name, path, version, ctime, mtime, size, crc, "
                                            "isSynced, change_time, inode from vfs_sync_file"))),
                  "k1|s1|\\|a|\\a|v|1|2|3|NULL|0|0|0");
        // priority reads 0 for the request row, from the column default, in every case.
        EXPECT_EQ(Lines(Rows(QStringLiteral("select key, action, status, priority from sync_request"))), "k1|1|1|0");

        // Upgrading again, by hand or by another object, changes nothing.
        const QStringList before = Schema();
        db_->Migrate();
        // The new object's result is thrown away. It exists only to open and upgrade the file a
        // second time.
        NewDb();
        EXPECT_EQ(Lines(Schema()), Lines(before));
        EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QLatin1Char('\n')).toStdString();
    }
}

// Every text written into SQL, whatever its quotes, reads back as given,
// through the record and the request operations alike.
TEST_F(PeltaDbTest, TextsWithQuotesRoundTripThroughEveryOperation)
{
    // The texts contain a single quote, a doubled quote, a lone quote and a trailing quote. A
    // doubled quote stored as one, or a stray quote ending a literal early, would fail the
    // read-backs.
    const QString texts[] = {QStringLiteral("it's"), QStringLiteral("two''quotes"), QStringLiteral("'"),
                             QStringLiteral("end'")};
    for (const int kind : {int(XFSFile), int(XFSFolder)}) {
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString() + (kind == XFSFile ? " file" : " folder"));
            // The text goes into the key and the path as well, so lookups by either value must
            // handle the quotes.
            PeltaRecVfsSyncFile record = Record(kind, QStringLiteral("key") + text, QStringLiteral("\\d\\") + text);
            record.sn = QStringLiteral("sn") + text;
            record.parent = QStringLiteral("parent") + text;
            if (kind == XFSFile)
                record.version = QStringLiteral("v") + text;
            ASSERT_TRUE(db_->RecInsert(record));
            EXPECT_TRUE(db_->RecExists(record.path, kind));
            // The record is read back once by path alone and once by key alone. Both reads must
            // return every stored field unchanged.
            EXPECT_EQ(Fields(Get(kind, QString(), record.path)), Fields(record));
            EXPECT_EQ(Fields(Get(kind, record.key, QString())), Fields(record));
            EXPECT_EQ(db_->GetFieldByPath(record.path, QStringLiteral("key"), kind), record.key);
            EXPECT_EQ(db_->GetFieldByKey(record.key, QStringLiteral("sn"), kind), record.sn);

            record.name = text + QStringLiteral("2");
            record.path = QStringLiteral("\\e\\") + record.name;
            record.parent = QStringLiteral("other") + text;
            if (kind == XFSFile)
                record.version = text + QStringLiteral("v2");
            // The key stays the same while the path, parent and version change. The read by the
            // new path passes only if the update found the row by its key.
            ASSERT_TRUE(db_->RecUpdate(record));
            EXPECT_EQ(Fields(Get(kind, QString(), record.path)), Fields(record));

            // Writes one named column by key. The name is a plain identifier and the quoted text
            // is the value.
            ASSERT_TRUE(db_->RecUpdateFields(record.key, kind, {{QStringLiteral("name"), text + QStringLiteral("3")}}));
            record.name = text + QStringLiteral("3");
            EXPECT_EQ(Fields(Get(kind, QString(), record.path)), Fields(record));

            const QString oldKey = record.key;
            record.key = QStringLiteral("new") + text;
            record.path = QStringLiteral("\\f\\") + text;
            record.parent = QStringLiteral("p3") + text;
            // The move changes key, path and parent together. The row is then read back by the new
            // key only.
            ASSERT_TRUE(db_->RecMove(oldKey, record.path, kind, record.parent, record.key));
            EXPECT_EQ(Fields(Get(kind, record.key, QString())), Fields(record));

            // Requests: a move carries both paths and the extra pairs.
            PeltaRecVfsSyncFile old = record;
            old.path = QStringLiteral("\\old\\") + text;
            // Extra pairs travel in the request's opt text as JSON. The quoted value must survive
            // that encoding as well as the SQL.
            XMap extra = {{QStringLiteral("note"), text}};
            const int action = kind == XFSFile ? XSYNCFileMove : XSYNCFolderMove;
            ASSERT_TRUE(db_->AddSyncRequestTo(record, action, false, &old, extra));
            EXPECT_TRUE(db_->RequestPending(record.path, action, 0));
            PeltaRecSyncRequest request;
            ASSERT_TRUE(db_->GetNextRequest(request, 2));
            EXPECT_EQ(request.key, record.key);
            EXPECT_EQ(request.sn, record.sn);
            EXPECT_EQ(request.path, record.path);
            EXPECT_EQ(request.path2, old.path);
            EXPECT_EQ(PeltaJSON::ParseToMap(request.opt)[QStringLiteral("note")], text);
            ASSERT_TRUE(db_->CancelPathRequests(record.path, action));
            // After the cancel, no request of any action remains pending for the path.
            EXPECT_FALSE(db_->RequestPending(record.path, 0, 0));

            // Deleting each row lets the next kind and text start with empty tables.
            ASSERT_TRUE(db_->RecDelete(record.path, kind));
            EXPECT_FALSE(db_->RecExists(record.path, kind));
        }
    }
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QLatin1Char('\n')).toStdString();
}

TEST_F(PeltaDbTest, SizesKeepAllSixtyFourBits)
{
    PeltaRecVfsSyncFile record = Record(XFSFile, QStringLiteral("k"), QStringLiteral("\\big.iso"));
    record.size = kFiveGiB;
    ASSERT_TRUE(db_->RecInsert(record));
    EXPECT_EQ(Get(XFSFile, QString(), record.path).size, kFiveGiB);

    record.size = kFiveGiB + 7;
    ASSERT_TRUE(db_->RecUpdate(record));
    EXPECT_EQ(Get(XFSFile, QStringLiteral("k"), QString()).size, kFiveGiB + 7);
    // typeof reports integer, so the value is stored neither as text nor as a real. The stored
    // number is 5368709120 + 7 = 5368709127.
    EXPECT_EQ(Lines(Rows(QStringLiteral("select typeof(size), size from vfs_sync_file"))), "integer|5368709127");
}

TEST_F(PeltaDbTest, RecAddInsertsOnceThenSkipsOrUpdates)
{
    // A record without a kind is a file, also when looking for its row.
    PeltaRecVfsSyncFile record = Record(XFSNone, QStringLiteral("k"), QStringLiteral("\\a.txt"));
    EXPECT_TRUE(db_->RecAdd(record, false));
    // RecAdd writes the kind it defaulted back into the caller's record.
    EXPECT_EQ(record.kind, XFSFile);

    PeltaRecVfsSyncFile again = Record(XFSNone, QStringLiteral("k"), QStringLiteral("\\a.txt"));
    again.mtime = 99;
    // With the update flag false, the second add for the same path returns false. The row keeps
    // mtime 20 from Record rather than 99.
    EXPECT_FALSE(db_->RecAdd(again, false));
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), 1);
    EXPECT_EQ(Get(XFSFile, QString(), record.path).mtime, 20);

    // The kind is cleared again so that the updating call also takes the defaulting path.
    again.kind = XFSNone;
    EXPECT_TRUE(db_->RecAdd(again, true));
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), 1);
    EXPECT_EQ(Get(XFSFile, QString(), record.path).mtime, 99);

    // The same path as a folder is another row.
    PeltaRecVfsSyncFile folder = Record(XFSFolder, QStringLiteral("f"), QStringLiteral("\\a.txt"));
    // Files and folders live in different tables, so the same path adds a folder row and leaves
    // the file row alone.
    EXPECT_TRUE(db_->RecAdd(folder, false));
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_folder")), 1);
    EXPECT_TRUE(Messages().isEmpty());
}

// Engines on several threads, each on its own connection, add the same
// paths at once: each path gets one record.
TEST_F(PeltaDbTest, ConcurrentRecAddsMakeOneRecordPerPath)
{
    constexpr int kPaths = 60;
    constexpr int kWriters = 4;
    // A static setting, so it applies to the statements of every connection below.
    Lithos::SQLiteStatement::SetPauseDuration(std::chrono::milliseconds(0));
    std::vector<std::unique_ptr<PeltaDb>> dbs;
    // Each writer gets its own PeltaDb and so its own connection. Contention happens in SQLite
    // rather than inside one object.
    for (int index = 0; index < kWriters; ++index)
        dbs.push_back(NewDb());
    // Every thread arrives and waits at the latch, so all four start adding at the same moment and
    // their adds overlap as much as possible.
    std::latch start(kWriters);
    std::vector<std::thread> writers;
    for (int index = 0; index < kWriters; ++index) {
        // Captures index by value because the loop variable changes. dbs and start are taken by
        // reference and outlive the threads, which are joined below.
        writers.emplace_back([&, index] {
            start.arrive_and_wait();
            for (int n = 0; n < kPaths; ++n) {
                PeltaRecVfsSyncFile record =
                    Record(XFSFile, QStringLiteral("k%1").arg(n), QStringLiteral("\\f%1.txt").arg(n));
                // Results are ignored. The two counts afterwards are the check: 4 × 60 = 240 adds
                // must leave exactly 60 rows.
                dbs[std::size_t(index)]->RecAdd(record, true);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(Number(QStringLiteral("select count(*) from vfs_sync_file")), kPaths);
    // Comparing distinct paths with the row count shows that no path was stored twice.
    EXPECT_EQ(Number(QStringLiteral("select count(distinct path) from vfs_sync_file")), kPaths);
}

TEST_F(PeltaDbTest, RecGetOfAMissingRowIsNotFoundWithoutError)
{
    PeltaRecVfsSyncFile record = Record(XFSFile, QStringLiteral("nokey"), QStringLiteral("\\none"));
    // A missing row gives false with found false and error false. Callers can tell it apart from a
    // failed query, which sets error.
    EXPECT_FALSE(db_->RecGet(record));
    EXPECT_FALSE(record.found);
    EXPECT_FALSE(record.error);
}

TEST_F(PeltaDbTest, FailedWritesAndReadsAreReportedNotHidden)
{
    PeltaRecVfsSyncFile record = Record(XFSFile, QStringLiteral("k"), QStringLiteral("\\a"));
    ASSERT_TRUE(db_->RecInsert(record));
    // With the table gone, every later statement on it fails inside SQLite.
    Run(QStringLiteral("drop table vfs_sync_file"));

    EXPECT_FALSE(db_->RecInsert(record));
    EXPECT_FALSE(db_->RecUpdate(record));
    EXPECT_FALSE(db_->RecAdd(record, true));  // the insert that looks for the path first fails, reported
    EXPECT_FALSE(db_->RecGet(record));
    EXPECT_TRUE(record.error);
    EXPECT_FALSE(record.found);
    // The failures are reported rather than silently returning false.
    EXPECT_FALSE(Messages().isEmpty());

    PeltaRecVfsSyncFile odd = Record(7, QStringLiteral("k"), QStringLiteral("\\a"));
    EXPECT_FALSE(db_->RecInsert(odd));
    EXPECT_FALSE(db_->RecUpdate(odd));
}

TEST_F(PeltaDbTest, FolderKeysReadEmptyKeysAsTheRootParent)
{
    // Three rows are inserted: an empty text key, a key given as a blob literal, and an ordinary
    // key.
    Run(
        QStringLiteral("insert into vfs_sync_folder (key, sn, parent, name, path, ctime, mtime) values "
                       "('', 's', '\\', 'e', '\\e', 0, 0), (x'61', 's', '\\', 'n', '\\n', 0, 0), "
                       "('abc', 's', '\\', 'k', '\\k', 0, 0)"));
    // A missing folder gives an empty result, which differs from the root parent "\\" returned for
    // the empty key.
    EXPECT_EQ(db_->GetFolderKey(QStringLiteral("\\missing")), QString());
    EXPECT_EQ(db_->GetFolderKey(QStringLiteral("\\e")), QStringLiteral("\\"));
    // The blob-typed key is also answered with the root parent.
    EXPECT_EQ(db_->GetFolderKey(QStringLiteral("\\n")), QStringLiteral("\\"));
    EXPECT_EQ(db_->GetFolderKey(QStringLiteral("\\k")), QStringLiteral("abc"));
    // Only the folder-key read turns an empty key into the root parent.
    EXPECT_EQ(db_->GetFieldByPath(QStringLiteral("\\e"), QStringLiteral("name"), XFSFolder), QStringLiteral("e"));
    // An empty key passed to the generic read matches the row whose key is the empty text.
    EXPECT_EQ(db_->GetFieldByKey(QString(), QStringLiteral("path"), XFSFolder), QStringLiteral("\\e"));
}

TEST_F(PeltaDbTest, ColumnNamesMustBeIdentifiers)
{
    PeltaRecVfsSyncFile record = Record(XFSFile, QStringLiteral("k"), QStringLiteral("\\a"));
    ASSERT_TRUE(db_->RecInsert(record));
    // Each name is rejected: an assignment list, a leading digit, an empty name, and a clause
    // followed by an SQL comment.
    const QString bad[] = {QStringLiteral("name='x',path"), QStringLiteral("1name"), QStringLiteral(""),
                           QStringLiteral("name from vfs_sync_file; --")};
    for (const QString& column : bad) {
        SCOPED_TRACE(column.toStdString());
        // A rejected column makes the update return false and both reads return empty.
        EXPECT_FALSE(db_->RecUpdateFields(QStringLiteral("k"), XFSFile, {{column, QStringLiteral("x")}}));
        EXPECT_EQ(db_->GetFieldByPath(QStringLiteral("\\a"), column, XFSFile), QString());
        EXPECT_EQ(db_->GetFieldByKey(QStringLiteral("k"), column, XFSFile), QString());
    }
    // A refused pair refuses the whole update; an empty map writes nothing.
    EXPECT_FALSE(db_->RecUpdateFields(QStringLiteral("k"), XFSFile,
                                      {{QStringLiteral("mtime"), QStringLiteral("5")}, {QStringLiteral("na me"), {}}}));
    // An empty map also returns false.
    EXPECT_FALSE(db_->RecUpdateFields(QStringLiteral("k"), XFSFile, {}));
    // The row still equals the original. The valid mtime pair placed before the rejected one was
    // not written either.
    EXPECT_EQ(Fields(Get(XFSFile, QString(), QStringLiteral("\\a"))), Fields(record));
    // Rejected names produce no user-facing reports.
    EXPECT_TRUE(Messages().isEmpty());

    EXPECT_TRUE(db_->RecSetMtime(QStringLiteral("k"), XFSFile, 77));
    EXPECT_EQ(Get(XFSFile, QString(), QStringLiteral("\\a")).mtime, 77);
}

TEST_F(PeltaDbTest, PurgeOtherSnKeepsOnlyTheMembersRows)
{
    // mine holds one quote, and "o''brien" is a different sn with two quotes. If '' were collapsed
    // when quoting, the purge would keep the wrong rows.
    const QString mine = QStringLiteral("o'brien");
    for (const QString& sn : {mine, QStringLiteral("other"), QStringLiteral("o''brien")}) {
        PeltaRecVfsSyncFile file = Record(XFSFile, QStringLiteral("f") + sn, QStringLiteral("\\f") + sn);
        file.sn = sn;
        PeltaRecVfsSyncFile folder = Record(XFSFolder, QStringLiteral("d") + sn, QStringLiteral("\\d") + sn);
        folder.sn = sn;
        ASSERT_TRUE(db_->RecInsert(file));
        ASSERT_TRUE(db_->RecInsert(folder));
        // Every sn also gets a request, so the purge must reach sync_request too.
        ASSERT_TRUE(db_->AddSyncRequest(file, XSYNCFileAdd, false));
    }
    db_->PurgeOtherSn(mine);
    // Each table must be left with exactly one row, whose sn is mine.
    for (const char* table : {"vfs_sync_file", "vfs_sync_folder", "sync_request"})
        EXPECT_EQ(Lines(Rows(QStringLiteral("select sn from %1").arg(QLatin1String(table)))), mine.toStdString())
            << table;
    EXPECT_TRUE(Messages().isEmpty());
}

}  // namespace
