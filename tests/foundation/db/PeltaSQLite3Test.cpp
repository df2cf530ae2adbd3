/*
 * Tests PeltaSQLite3, the base class that owns the profile database file. The tests cover its
 * default path and folder, file modes, when Open makes the tables, quoting, statement and column
 * reads, and when failures reach the user compared with the csProfileDb lock. They also cover
 * moving damaged or replaced files aside and refusing paths that cannot be opened. ItemDb adds one
 * item table and counts CreateTables calls, so a test can see whether Open built a fresh schema.
 * DatabaseTest supplies dir_, env_ and sink_, and sink_ records the messages shown to the user.
 */
#include "foundation/settings/DataFolder.h"
#include "foundation/db/LithosSQLiteDatabase.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaSQLite3.h"
#include "foundation/ProcessState.h"
#include "foundation/text/Xi18n.h"
#include "tests/support/DatabaseTest.h"
#include "tests/support/FileContents.h"
#include "tests/support/LockProbe.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// A file base with one table, counting how often its tables are made.
class ItemDb : public PeltaSQLite3 {
public:
    bool CreateTables() override
    {
        // The count goes up before Exec runs, so a create that fails is still counted.
        ++createTablesCalls;
        return Exec(QStringLiteral("create table item (name text, size integer)"));
    }

    int createTablesCalls = 0;
};

class PeltaSQLite3Test : public DatabaseTest {
protected:
    // ItemDb objects that are never given SetPath work on this file, because the tests open them
    // and then inspect this path.
    QString DbPath() const { return dir_.filePath(QStringLiteral("profile.db")); }

    // The names in the folder that start with "profile.db.", sorted.
    QStringList AsideFiles() const
    {
        // Files moved aside get a suffix after "profile.db.". Sorting by name places a replaced
        // file just before its "-journal" copy, which the Create test relies on.
        return QDir(dir_.path()).entryList({QStringLiteral("profile.db.*")}, QDir::Files, QDir::Name);
    }

    // A database file at the path holding the item table with two rows.
    void MakeItemFile()
    {
        // The rows go in as 'b' then 'a', so tests that need an order ask for it. The file stays
        // on disk after db goes out of scope.
        ItemDb db;
        ASSERT_TRUE(db.Open());
        ASSERT_TRUE(db.Exec(QStringLiteral("insert into item values ('b', 2), ('a', 1)")));
    }
};

TEST_F(PeltaSQLite3Test, DefaultPathIsProfileDbInANewPrivateDataFolder)
{
    const QString home = dir_.filePath(QStringLiteral("home/nested"));
    // The home folder is two levels deep and does not exist yet, so the path choice must create
    // it.
    env_.Set("TESSARON_HOME", home.toStdString());

    // Only constructing the object must choose the path and create the folder, without opening
    // anything.
    const PeltaSQLite3 db;

    EXPECT_EQ(db.Path(), home + QStringLiteral("/profile.db"));
    EXPECT_EQ(DataFilePath(QStringLiteral("config.db")), home + QStringLiteral("/config.db"));
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(home).constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    // 0700 leaves the data folder readable and writable by its owner only.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_FALSE(db.IsOpen());
}

mode_t ModeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits, so
    // results compare with 0600.
    return info.st_mode & 07777;
}

// Under the usual umask a new file, its rollback journal and its write-ahead
// log with their index are all 0600.
TEST_F(PeltaSQLite3Test, NewFileAndTheFilesBesideItAreTheOwnersAlone)
{
    // Under umask 022 a new file would normally be 0644, so seeing 0600 shows that the mode is set
    // explicitly.
    const mode_t umaskBefore = ::umask(022);
    ItemDb db;
    ASSERT_TRUE(db.Open());
    EXPECT_EQ(ModeOf(DbPath()), 0600u);

    // Inside an explicit transaction the insert leaves the rollback journal on disk until commit,
    // so its mode can be checked.
    ASSERT_TRUE(db.Exec(QStringLiteral("begin")));
    ASSERT_TRUE(db.Exec(QStringLiteral("insert into item values ('a', 1)")));
    ASSERT_TRUE(QFileInfo::exists(DbPath() + QStringLiteral("-journal")));
    EXPECT_EQ(ModeOf(DbPath() + QStringLiteral("-journal")), 0600u);
    ASSERT_TRUE(db.Exec(QStringLiteral("commit")));

    // After switching to WAL, the first write creates the -wal and -shm files beside the database.
    ASSERT_TRUE(db.Exec(QStringLiteral("pragma journal_mode=wal")));
    ASSERT_TRUE(db.Exec(QStringLiteral("insert into item values ('b', 2)")));
    for (const char* suffix : {"-wal", "-shm"}) {
        ASSERT_TRUE(QFileInfo::exists(DbPath() + QLatin1String(suffix))) << suffix;
        EXPECT_EQ(ModeOf(DbPath() + QLatin1String(suffix)), 0600u) << suffix;
    }
    ::umask(umaskBefore);
}

TEST_F(PeltaSQLite3Test, OpenMakesTablesOnlyForAFileWithoutThem)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int createTablesCalls;
    };
    // An empty file counts as having no tables and gets them made. A file that already has the
    // item table is opened as it is.
    const Case cases[] = {
        {"no file", [] {}, 1},
        {"empty file", [this] { ASSERT_TRUE(WriteFileBytes(DbPath(), QByteArray())); }, 1},
        {"file with tables", [this] { MakeItemFile(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps one case's file from carrying into the next.
        QFile::remove(DbPath());
        c.prepare();

        ItemDb db;
        ASSERT_TRUE(db.Open());
        EXPECT_TRUE(db.Open());  // a second Open keeps the one connection
        EXPECT_TRUE(db.IsOpen());
        EXPECT_EQ(db.createTablesCalls, c.createTablesCalls);
        // The item column exists in every case, made either by this Open or by MakeItemFile.
        EXPECT_TRUE(db.ColumnExists(QStringLiteral("item"), QStringLiteral("name")));
        // No file is moved aside, so an empty file is not treated as damaged.
        EXPECT_TRUE(AsideFiles().isEmpty());
    }
    EXPECT_TRUE(sink_->Messages().empty());
}

TEST_F(PeltaSQLite3Test, QuotesAreDoubledInSqlAndStoredSingle)
{
    ItemDb db;
    ASSERT_TRUE(db.Open());
    const QString name = QStringLiteral("it's 'x''");
    // The input holds four quotes, and each is doubled, giving eight: "it's 'x''" becomes "it''s
    // ''x''''".
    EXPECT_EQ(PeltaSQLite3::EscapeQuote(name), QStringLiteral("it''s ''x''''"));

    ASSERT_TRUE(db.Exec(QStringLiteral("insert into item values ('%1', 1)").arg(PeltaSQLite3::EscapeQuote(name))));

    // The stored value has single quotes again, and the WHERE comparison with the escaped text
    // finds the row.
    EXPECT_EQ(db.QueryValue(QStringLiteral("select name from item"), QStringLiteral("name")), name);
    EXPECT_EQ(db.QueryValue(QStringLiteral("select name from item where name='%1'")
                                .arg(PeltaSQLite3::EscapeQuote(name)),
                            QStringLiteral("name")),
              name);
}

TEST_F(PeltaSQLite3Test, QueryWithFindsRowsAndFetchStartsAtTheFirstRow)
{
    MakeItemFile();
    ItemDb db;
    ASSERT_TRUE(db.Open());

    const auto statement = db.NewStatement();
    // QueryWith returns 0 when there are no rows and 1 when there are rows. The lock test also
    // shows that it returns -1 on failure.
    EXPECT_EQ(db.QueryWith(QStringLiteral("select * from item where size > 5"), *statement), 0);
    EXPECT_EQ(db.QueryWith(QStringLiteral("select * from item order by name"), *statement), 1);
    QStringList names;
    // The loop yields a1 then b2, so QueryWith did not use up the first row before the first
    // FetchRow.
    while (statement->FetchRow())
        names << db.ColumnText(QStringLiteral("name"), *statement) + QString::number(
                     db.GetColumnInt(QStringLiteral("size"), *statement));
    EXPECT_EQ(names, QStringList({QStringLiteral("a1"), QStringLiteral("b2")}));

    // The same on the object's own statement.
    ASSERT_EQ(db.Query(QStringLiteral("select * from item order by name desc")), 1);
    ASSERT_TRUE(db.Statement().FetchRow());
    EXPECT_EQ(db.GetText(QStringLiteral("name")), QStringLiteral("b"));
    EXPECT_EQ(db.GetString(QStringLiteral("name")), QStringLiteral("b"));
    EXPECT_TRUE(sink_->Messages().empty());
}

TEST_F(PeltaSQLite3Test, ColumnExistsMatchesExactNamesAndNeverReports)
{
    MakeItemFile();
    ItemDb db;
    ASSERT_TRUE(db.Open());
    struct Case {
        const char* table;
        const char* column;
        bool exists;
    };
    // Names match exactly and case-sensitively. A missing table simply answers false.
    const Case cases[] = {
        {"item", "size", true},
        {"item", "Size", false},
        {"item", "mtime", false},
        {"no_such_table", "size", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        EXPECT_EQ(db.ColumnExists(QString::fromLatin1(c.table), QString::fromLatin1(c.column)), c.exists);
    }
    // An empty LastError and an empty sink show that ColumnExists reports nothing, even for a
    // missing table.
    EXPECT_TRUE(db.LastError().isEmpty());
    EXPECT_TRUE(sink_->Messages().empty());
}

TEST_F(PeltaSQLite3Test, ColumnTextReadsOnlyText)
{
    ItemDb db;
    ASSERT_TRUE(db.Open());
    // The empty name lets an empty text value be told apart from the non-text columns below.
    ASSERT_TRUE(db.Exec(QStringLiteral("insert into item values ('', 7)")));
    const auto statement = db.NewStatement();
    ASSERT_EQ(db.QueryWith(QStringLiteral("select name, size, null as absent, x'41' as bytes from item"),
                           *statement),
              1);
    ASSERT_TRUE(statement->FetchRow());

    EXPECT_EQ(db.ColumnText(QStringLiteral("name"), *statement), QStringLiteral(""));
    // An integer, a NULL and a blob all read as empty through the text reader, and none of them is
    // reported.
    for (const char* column : {"size", "absent", "bytes"}) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(db.GetColumnText(QString::fromLatin1(column), *statement).isEmpty());
    }
    EXPECT_TRUE(sink_->Messages().empty());

    // A column the row does not have is reported and reads as empty.
    EXPECT_TRUE(db.ColumnText(QStringLiteral("missing"), *statement).isEmpty());
    EXPECT_EQ(db.LastError(), QStringLiteral("file: LithosSQLiteStatement\nline: 1062\nerror: "
                                             "GetAssignedColumnNumber() column name 'missing' does not exists\n"));
    EXPECT_EQ(sink_->Messages().size(), 1u);
}

// A failure is kept as the last error and handed to the user, always after
// the file's lock is free again, also when the caller holds the lock around
// the failing statement.
TEST_F(PeltaSQLite3Test, FailuresAreReportedOnlyOnceTheLockIsFree)
{
    ItemDb db;
    ASSERT_TRUE(db.Open());
    std::vector<bool> lockFreeAtReport;
    // The probe runs at each report and records whether another thread could take csProfileDb at
    // that moment.
    sink_->SetProbe([&](const QString&) { lockFreeAtReport.push_back(LockFreeOnAnotherThread(csProfileDb)); });
    const QString expected =
        QStringLiteral("file: LithosSQLiteStatement\nline: 103\nerror: no such table: missing\n");

    // This first failure happens outside any lock held by the caller.
    EXPECT_FALSE(db.Exec(QStringLiteral("insert into missing values (1)")));
    EXPECT_EQ(db.LastError(), expected);
    {
        // While hold is alive the caller owns the lock. The two failures inside are kept back, so
        // the sink still holds only the first report.
        const PeltaSQLite3::FileLock hold(db);
        const auto statement = db.NewStatement();
        EXPECT_EQ(db.QueryWith(QStringLiteral("select * from missing"), *statement), -1);
        EXPECT_FALSE(db.Exec(QStringLiteral("delete from missing")));
        EXPECT_EQ(sink_->Messages().size(), 1u) << "reported while the lock was held";
    }

    // After hold ends, the two held-back failures are reported. All three carry the application's
    // title and the same text, because each one names the missing table.
    const auto messages = sink_->Messages();
    ASSERT_EQ(messages.size(), 3u);
    for (const auto& message : messages) {
        EXPECT_EQ(message.title, Xi18n::Text(XText::_APPName));
        EXPECT_EQ(message.text, expected);
    }
    EXPECT_EQ(lockFreeAtReport, std::vector<bool>(3, true));
}

TEST_F(PeltaSQLite3Test, FailuresPassedToTheCallerLeaveTheLockFree)
{
    MakeItemFile();
    ItemDb db;
    ASSERT_TRUE(db.Open());
    const auto statement = db.NewStatement();
    ASSERT_EQ(db.QueryWith(QStringLiteral("select * from item"), *statement), 1);
    ASSERT_TRUE(statement->FetchRow());

    // These calls pass the failure to the caller as a SQLiteException instead of reporting it, and
    // the lock is released as the exception leaves.
    EXPECT_THROW(db.QueryValue(QStringLiteral("select * from missing"), QStringLiteral("name")),
                 Lithos::SQLiteException);
    EXPECT_THROW(db.GetColumnInt(QStringLiteral("missing"), *statement), Lithos::SQLiteException);
    EXPECT_TRUE(LockFreeOnAnotherThread(csProfileDb));
    EXPECT_TRUE(sink_->Messages().empty());
}

// A damaged file is kept under a new name, byte for byte, and a new database
// takes its place; an earlier damaged file is never overwritten.
TEST_F(PeltaSQLite3Test, DamagedFileIsMovedAsideAndCreatedAnew)
{
    const auto malformed = [this] {
        MakeItemFile();
        QFile file(DbPath());
        if (!file.open(QIODevice::ReadWrite) || !file.seek(100))
            return;
        // The file still starts with a valid header, so SQLite opens it and fails only when it
        // reads the schema.
        file.write(QByteArray(4000, '\xA5'));  // the schema page, past the header
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* error;
    };
    // The third case damages the file again after two files are already aside, so a third distinct
    // name must be chosen.
    const Case cases[] = {
        {"not a database", [this] { ASSERT_TRUE(WriteFileBytes(DbPath(), QByteArray(4096, 'G'))); },
         "file is not a database"},
        {"malformed", malformed, "database disk image is malformed"},
        {"not a database again", [this] { ASSERT_TRUE(WriteFileBytes(DbPath(), QByteArray(5000, 'H'))); },
         "file is not a database"},
    };
    // Each damaged content is kept so that every aside file can be matched to exactly one of them,
    // byte for byte.
    QList<QByteArray> damagedBytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        damagedBytes << ReadFileBytes(DbPath());

        ItemDb db;
        // Open still succeeds: the damaged file is moved away, a new one is made with fresh
        // tables, and it accepts writes.
        ASSERT_TRUE(db.Open());
        EXPECT_EQ(db.createTablesCalls, 1);
        EXPECT_TRUE(db.Exec(QStringLiteral("insert into item values ('new', 1)")));
        // LastError keeps SQLite's message about the damage that was found.
        EXPECT_TRUE(db.LastError().endsWith(QStringLiteral("error: ") + QString::fromLatin1(c.error) + "\n"))
            << db.LastError().toStdString();
    }

    const QStringList aside = AsideFiles();
    ASSERT_EQ(aside.size(), 3);
    for (const QString& name : aside) {
        EXPECT_TRUE(name.startsWith(QStringLiteral("profile.db.damaged-"))) << name.toStdString();
        EXPECT_TRUE(damagedBytes.removeOne(ReadFileBytes(dir_.filePath(name)))) << name.toStdString();
    }
    // The sink holds exactly one report per damaged file.
    EXPECT_EQ(sink_->Messages().size(), 3u);
}

// Create keeps the file it replaces, together with the journal beside it
// (which would otherwise be played into the new file).
TEST_F(PeltaSQLite3Test, CreateKeepsTheReplacedFileAndItsJournal)
{
    MakeItemFile();
    const QByteArray oldBytes = ReadFileBytes(DbPath());
    // A journal left beside the old file would otherwise be applied to the new file with the same
    // name.
    ASSERT_TRUE(WriteFileBytes(DbPath() + QStringLiteral("-journal"), "old journal"));

    ItemDb db;
    ASSERT_TRUE(db.Create());

    EXPECT_EQ(db.createTablesCalls, 1);
    // The count is cast to text because the text reader returns empty for an integer column. The
    // new table is empty.
    EXPECT_EQ(db.QueryValue(QStringLiteral("select cast(count(*) as text) as n from item"), QStringLiteral("n")),
              QStringLiteral("0"));
    const QStringList aside = AsideFiles();
    ASSERT_EQ(aside.size(), 2);
    EXPECT_TRUE(aside[0].startsWith(QStringLiteral("profile.db.replaced-")));
    // The journal is kept under the replaced file's name plus "-journal", so the pair stays
    // together.
    EXPECT_EQ(aside[1], aside[0] + QStringLiteral("-journal"));
    EXPECT_EQ(ReadFileBytes(dir_.filePath(aside[0])), oldBytes);
    EXPECT_EQ(ReadFileBytes(dir_.filePath(aside[1])), QByteArray("old journal"));
    EXPECT_TRUE(sink_->Messages().empty());
}

TEST_F(PeltaSQLite3Test, FileThatCannotBeOpenedIsLeftAsItIs)
{
    struct Case {
        const char* name;
        QString path;
        std::function<void()> prepare;
    };
    // The link case points at the folder made by the first case, so the order of the cases
    // matters.
    const QString folderInTheWay = dir_.filePath(QStringLiteral("folder.db"));
    const Case cases[] = {
        {"a folder at the path", folderInTheWay,
         [&] {
             ASSERT_TRUE(QDir().mkpath(folderInTheWay));
             ASSERT_TRUE(WriteFileBytes(folderInTheWay + QStringLiteral("/keep"), "kept"));
         }},
        {"a link to a folder at the path", dir_.filePath(QStringLiteral("link.db")),
         [&] { ASSERT_TRUE(QFile::link(folderInTheWay, dir_.filePath(QStringLiteral("link.db")))); }},
        {"a missing parent folder", dir_.filePath(QStringLiteral("missing/profile.db")), [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Comparing the folder listing before and after shows that a failed Open creates, moves
        // and deletes nothing.
        const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const auto reportsBefore = sink_->Messages().size();

        ItemDb db;
        db.SetPath(c.path);
        EXPECT_FALSE(db.Open());
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.createTablesCalls, 0);
        // The error comes from the database open itself, not from a statement.
        EXPECT_TRUE(db.LastError().startsWith(QStringLiteral("file: LithosSQLiteDatabase\nline: 67\n")))
            << db.LastError().toStdString();
        EXPECT_EQ(sink_->Messages().size(), reportsBefore + 1);
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        // Statements on the unopened object fail cleanly.
        EXPECT_FALSE(db.Exec(QStringLiteral("select 1")));
        EXPECT_EQ(db.Query(QStringLiteral("select 1")), -1);
    }
    // The folder in the way keeps its contents after all three cases.
    EXPECT_EQ(ReadFileBytes(folderInTheWay + QStringLiteral("/keep")), QByteArray("kept"));
}

TEST_F(PeltaSQLite3Test, ObjectMayGoWhileACallerStatementIsOpen)
{
    MakeItemFile();
    auto db = std::make_unique<ItemDb>();
    ASSERT_TRUE(db->Open());
    const auto statement = db->NewStatement();
    ASSERT_EQ(db->QueryWith(QStringLiteral("select * from item"), *statement), 1);
    // Both the caller's statement and the object's own statement are open when the object goes.
    ASSERT_EQ(db->Query(QStringLiteral("select * from item")), 1);

    db.reset();

    // Once the object is gone, reading from the caller's statement throws rather than returning
    // rows, and the lock is left free.
    EXPECT_THROW(statement->FetchRow(), Lithos::SQLiteException);
    EXPECT_TRUE(LockFreeOnAnotherThread(csProfileDb));
}

}  // namespace
