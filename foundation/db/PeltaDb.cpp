/*
 * Keeps the sync database's file and folder records and upgrades its schema. The constructor opens
 * the file through the PeltaSQLite3 base, which is given the process-wide profile lock, then runs
 * Migrate. The Rec methods build SQL text, quote every value with PeltaRec::Literal, and run it
 * through the base's Exec and query helpers. Folder records live in vfs_sync_folder and every
 * other kind in vfs_sync_file. Table and column names that come from callers pass IsIdentifier
 * before they are pasted into SQL. FileLock holds keep a test together with its write, or a whole
 * upgrade together.
 */
#include "foundation/db/PeltaDb.h"

#include "foundation/db/FolderMoveRowWatch.h"
#include "foundation/db/LithosSQLiteException.h"
#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/log/PeltaLog.h"
#include "foundation/db/PeltaRec.h"

#include <sqlite3.h>

#include <array>

namespace {

const QString kFileTable = QStringLiteral("vfs_sync_file");
const QString kFolderTable = QStringLiteral("vfs_sync_folder");

// A record of kind XFSNone is a file record that has not been given its kind.
bool IsFileKind(int kind)
{
    return kind == XFSFile || kind == XFSNone;
}

}  // namespace

// Only the base columns: Migrate later adds crc, isSynced, change_time and inode to this table.
const QString PeltaDb::CreateFileTableSql = QStringLiteral(
    "CREATE TABLE vfs_sync_file ( key VARCHAR(32) NOT NULL, sn VARCHAR(32) NOT NULL, parent VARCHAR(32) NOT NULL, "
    "name TEXT NOT NULL, path TEXT NOT NULL,version VARCHAR(32), ctime INT NOT NULL, mtime INT NOT NULL, "
    "size UNSIGNED BIG INT DEFAULT 0\t);");
const QString PeltaDb::CreateFolderTableSql = QStringLiteral(
    "CREATE TABLE vfs_sync_folder ( key VARCHAR(32) NOT NULL, sn VARCHAR(32) NOT NULL, parent VARCHAR(32) NOT NULL, "
    "name TEXT NOT NULL,\tpath TEXT NOT NULL,version VARCHAR(32), ctime int NOT NULL, mtime int NOT NULL );");
// Migrate adds priority later; the action column's position is looked up by name there, not
// assumed from this text.
const QString PeltaDb::CreateRequestTableSql = QStringLiteral(
    "CREATE TABLE sync_request ( key VARCHAR(32) NOT NULL, path TEXT NOT NULL, path2 TEXT, sn VARCHAR(32) NOT NULL,"
    "agent_key VARCHAR(32) NOT NULL, request_time INT DEFAULT CURRENT_TIMESTAMP, commit_time INT, "
    "update_time INT DEFAULT CURRENT_TIMESTAMP, action INT DEFAULT 0, opt TEXT, status INT DEFAULT 0, "
    "server_response INT, sync_journal_key VARCHAR(32), sync_journal_key_checksum VARCHAR(32), "
    "sync_journal_key_expire INT, err_count INT DEFAULT 0 );");
const QString PeltaDb::CreateLogTableSql = QStringLiteral(
    "CREATE TABLE log ( key VARCHAR(32) NOT NULL, level INT DEFAULT 1, time INT DEFAULT CURRENT_TIMESTAMP, "
    "desc text );");

PeltaDb::PeltaDb(PeltaSyncAgentSetting& settings) : PeltaSQLite3(csProfileDb), settings_(settings)
{
    // A file that cannot be opened has been reported already; there is
    // nothing to upgrade then.
    if (Open())
        Migrate();
}

PeltaDb::~PeltaDb() = default;

// Gives true whatever each Exec reports; the four tables are made in the order listed.
bool PeltaDb::CreateTables()
{
    const FileLock hold(*this);
    for (const QString& sql : {CreateFileTableSql, CreateFolderTableSql, CreateRequestTableSql, CreateLogTableSql})
        Exec(sql);
    return true;
}

void PeltaDb::Migrate()
{
    // One hold for the whole upgrade, so that two objects made at once never
    // both add the same column.
    const FileLock hold(*this);
    // A missing crc column marks the oldest layout, so the whole batch runs at once. The batch's
    // indexes are "if not exists" and can be repeated safely.
    if (!ColumnExists(kFileTable, QStringLiteral("crc"))) {
        static const std::array<QString, 8> steps = {
            QStringLiteral("alter table vfs_sync_file add column crc VARCHAR(8);"),
            QStringLiteral("alter table vfs_sync_file add column isSynced int default 0;"),
            QStringLiteral("create index if not exists idx_vfs_sync_file_1 on vfs_sync_file (key, parent);"),
            QStringLiteral("create index if not exists idx_vfs_sync_file_2 on vfs_sync_file (path);"),
            QStringLiteral("create index if not exists idx_vfs_sync_folder_1 on vfs_sync_folder (key, parent);"),
            QStringLiteral("create index if not exists idx_vfs_sync_folder_2 on vfs_sync_folder (path);"),
            QStringLiteral("create index if not exists idx_sync_request_1 on sync_request (key);"),
            QStringLiteral("create index if not exists idx_sync_request_2 on sync_request (path);"),
        };
        for (const QString& sql : steps)
            Exec(sql);
    }
    // Read once, before priority is added. An added column goes last, so the action index taken
    // from this list stays right.
    const QStringList requestColumns = ColumnNames(QStringLiteral("sync_request"));
    if (!requestColumns.contains(QStringLiteral("priority")))
        Exec(QStringLiteral("alter table sync_request add column priority int default 0;"));
    // A negative index, when action is absent, makes every sync_request change count. With the
    // index, only rows whose action may be a folder move count.
    if (Connection())
        FolderMoveRowWatch::Watch(*Connection(), int(requestColumns.indexOf(QStringLiteral("action"))));
    if (!ColumnExists(kFolderTable, QStringLiteral("crc")))
        Exec(QStringLiteral("alter table vfs_sync_folder add column crc VARCHAR(8);"));
    // What tells a file rewritten with its size and time kept from the one
    // recorded; 0 in rows written before: not known.
    if (!ColumnExists(kFileTable, QStringLiteral("change_time")))
        Exec(QStringLiteral("alter table vfs_sync_file add column change_time INT default 0;"));
    if (!ColumnExists(kFileTable, QStringLiteral("inode")))
        Exec(QStringLiteral("alter table vfs_sync_file add column inode INT default 0;"));
    // Children are listed by parent; without these every listing reads the
    // whole table. Made on every open, so older files get them too.
    Exec(QStringLiteral("create index if not exists idx_vfs_sync_file_parent on vfs_sync_file (parent);"));
    Exec(QStringLiteral("create index if not exists idx_vfs_sync_folder_parent on vfs_sync_folder (parent);"));
    // Finished request rows stay in the table; the next row is found among
    // the open ones only, so taking it does not slow down as history grows.
    Exec(QStringLiteral("create index if not exists idx_sync_request_open on sync_request "
                        "(priority, request_time) where commit_time is null;"));
}

// No column index is looked up here, so every sync_request change counts until Migrate watches the
// connection again with the action column's index.
void PeltaDb::Connected(Lithos::SQLiteDatabase& connection)
{
    FolderMoveRowWatch::Watch(connection, -1);
}

// Every message of this class goes to the application log under the LogDB channel.
void PeltaDb::Log(const QString& text)
{
    AppLog.Write(text, LogDB);
}

// Any kind but XFSFolder, an invalid one included, maps to the file table. Callers that must
// refuse other kinds check before calling.
QString PeltaDb::TableOf(int kind)
{
    return kind == XFSFolder ? kFolderTable : kFileTable;
}

// Letters, underscore and, after the first character, digits only. For example "mtime" and "_c2"
// pass, while "2c", "a b" and "a;b" fail. This is what lets a caller's name be pasted into SQL.
bool PeltaDb::IsIdentifier(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype index = 0; index < name.size(); ++index) {
        const char16_t c = name.at(index).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(digit && index > 0))
            return false;
    }
    return true;
}

// ---- File and folder rows --------------------------------------------------

bool PeltaDb::RecExists(const QString& path, const QString& table)
{
    Log(QStringLiteral("DB:RecExists:begin:") + table + QLatin1Char(':') + path);
    if (!IsIdentifier(table)) {
        Log(QStringLiteral("DB:RecExists:refused table name:") + table);
        return false;
    }
    const FileLock hold(*this);
    const auto statement = NewStatement();
    // The count is read as a double; any matching row gives true.
    return statement->QueryDouble(QStringLiteral("select count(*) from ") + table + QStringLiteral(" where path=") +
                                  PeltaRec::Literal(path)) > 0;
}

bool PeltaDb::RecExists(const QString& path, int kind)
{
    // Unlike TableOf, XFSNone and invalid kinds give false without a query.
    if (kind != XFSFolder && kind != XFSFile)
        return false;
    return RecExists(path, TableOf(kind));
}

bool PeltaDb::RecGet(PeltaRecVfsSyncFile& record)
{
    // Cleared first, so a reused record never keeps the outcome of an earlier lookup.
    record.found = false;
    record.error = false;
    // An empty path means a lookup by key; otherwise the path decides, and the key is ignored.
    const QString where = record.path.isEmpty() ? QStringLiteral(" where key=") + PeltaRec::Literal(record.key)
                                                : QStringLiteral(" where path=") + PeltaRec::Literal(record.path);
    return ReadRecordRow(QStringLiteral("select * from ") + TableOf(record.kind) + where + QLatin1Char(';'), record);
}

bool PeltaDb::ReadRecordRow(const QString& sql, PeltaRecVfsSyncFile& record)
{
    const FileLock hold(*this);
    const auto statement = NewStatement();
    // Negative means the query failed, zero that it found no row; only the first counts as an
    // error.
    const int found = QueryWith(sql, *statement);
    if (found <= 0) {
        record.error = found < 0;
        return false;
    }
    try {
        // No row to fetch is "not found", with error left false.
        if (!statement->FetchRow())
            return false;
        FillRecord(*statement, record);
    } catch (const Lithos::SQLiteException& failure) {
        ReportError(failure);
        record.error = true;
        return false;
    }
    record.found = true;
    return true;
}

void PeltaDb::FillRecord(Lithos::SQLiteStatement& statement, PeltaRecVfsSyncFile& record)
{
    record.key = ColumnText(QStringLiteral("key"), statement);
    record.sn = ColumnText(QStringLiteral("sn"), statement);
    record.parent = ColumnText(QStringLiteral("parent"), statement);
    record.name = ColumnText(QStringLiteral("name"), statement);
    record.path = ColumnText(QStringLiteral("path"), statement);
    record.version = ColumnText(QStringLiteral("version"), statement);
    record.ctime = GetColumnInt(QStringLiteral("ctime"), statement);
    record.mtime = GetColumnInt(QStringLiteral("mtime"), statement);
    // Every row of vfs_sync_file has a size, also one read for a record
    // whose kind was not set yet.
    if (record.kind != XFSFolder) {
        // change_time and inode exist only once Migrate has added them.
        record.size = statement.GetColumnInt64ByName("size");
        record.changeTime = statement.GetColumnInt64ByName("change_time");
        record.inode = statement.GetColumnInt64ByName("inode");
    }
}

bool PeltaDb::RecGetPaths(const QStringList& paths, int kind, QHash<QString, PeltaRecVfsSyncFile>& records)
{
    // An empty list gives true without a query and leaves records as they were.
    if (paths.isEmpty())
        return true;
    const FileLock hold(*this);
    const auto statement = NewStatement();
    const int found = QueryWith(QStringLiteral("select * from ") + TableOf(kind) + QStringLiteral(" where path in (") +
                                    PathList(paths) + QLatin1Char(')'),
                                *statement);
    if (found < 0)
        return false;
    try {
        // Matching rows are added to records without clearing it first.
        while (found > 0 && statement->FetchRow()) {
            PeltaRecVfsSyncFile record;
            // Set before FillRecord so the size, change_time and inode columns are read only for
            // files.
            record.kind = kind;
            FillRecord(*statement, record);
            record.found = true;
            // Keyed by path; a second row with the same path replaces the first.
            records.insert(record.path, record);
        }
    } catch (const Lithos::SQLiteException& failure) {
        ReportError(failure);
        return false;
    }
    return true;
}

// The columns and the values of record's row, for an insert into its table;
// false for a kind that has no table.
bool PeltaDb::InsertParts(const PeltaRecVfsSyncFile& record, QString& columns, QString& values)
{
    // key, sn, parent, name and path, each quoted, in the order of both column lists below.
    const QString common = PeltaRec::Literal(record.key) + QStringLiteral(", ") + PeltaRec::Literal(record.sn) +
                           QStringLiteral(", ") + PeltaRec::Literal(record.parent) + QStringLiteral(", ") +
                           PeltaRec::Literal(record.name) + QStringLiteral(", ") + PeltaRec::Literal(record.path);
    if (record.kind == XFSFolder) {
        // Folders have no version, size, change_time or inode column in this insert.
        columns = QStringLiteral("(key, sn, parent, name, path,  ctime, mtime)");
        values = common + QStringLiteral(", ") + QString::number(record.ctime) + QStringLiteral(", ") +
                 QString::number(record.mtime);
        return true;
    }
    // XFSNone is not mapped here; RecInsert and RecAdd turn it into XFSFile before they call this.
    if (record.kind == XFSFile) {
        columns = QStringLiteral("(key, sn, parent, name, path, version, ctime, mtime, size, change_time, inode)");
        values = common + QStringLiteral(", ") + PeltaRec::Literal(record.version) + QStringLiteral(", ") +
                 QString::number(record.ctime) + QStringLiteral(", ") + QString::number(record.mtime) +
                 QStringLiteral(", ") + QString::number(record.size) + QStringLiteral(", ") +
                 QString::number(record.changeTime) + QStringLiteral(", ") + QString::number(record.inode);
        return true;
    }
    Log(QStringLiteral("DB:RecAdd:no table for kind ") + QString::number(record.kind) + QLatin1Char(':') + record.path);
    return false;
}

bool PeltaDb::RecInsert(PeltaRecVfsSyncFile& record)
{
    // XFSNone becomes XFSFile here, so the kind test in InsertParts accepts the record.
    if (record.kind == XFSNone)
        record.kind = XFSFile;
    QString columns;
    QString values;
    if (!InsertParts(record, columns, values))
        return false;
    const QString sql = QStringLiteral("insert into ") + TableOf(record.kind) + QLatin1Char(' ') + columns +
                        QStringLiteral(" values (") + values + QStringLiteral(");");
    Log(QStringLiteral("DB:RecAdd:") + sql);
    return Exec(sql);
}

// One statement: the row goes in only where no row holds its path, and the
// answer tells which it was. Absent: nothing there; false: it could not run.
std::optional<bool> PeltaDb::RecInsertIfAbsent(const PeltaRecVfsSyncFile& record)
{
    QString columns;
    QString values;
    if (!InsertParts(record, columns, values))
        return false;
    const QString table = TableOf(record.kind);
    // The form is "insert into T (cols) select values where not exists (select 1 from T where
    // path=P) returning key". It yields one row only when the insert happened.
    const QString sql = QStringLiteral("insert into ") + table + QLatin1Char(' ') + columns + QStringLiteral(" select ") +
                        values + QStringLiteral(" where not exists (select 1 from ") + table +
                        QStringLiteral(" where path=") + PeltaRec::Literal(record.path) +
                        QStringLiteral(") returning key");
    Log(QStringLiteral("DB:RecAdd:") + sql);
    bool inserted = false;
    // The callback runs once per returned row; being called at all is the sign of an insert.
    if (!ExecReturning(sql, [&](Lithos::SQLiteStatement&) { inserted = true; }))
        return false;
    // The statement ran but gave back no row, so a row with this path was already there.
    if (!inserted)
        return std::nullopt;
    return true;
}

bool PeltaDb::RecUpdate(const PeltaRecVfsSyncFile& record)
{
    QString sql;
    // Updates find the row by key, so the path itself can change; the folder update writes no
    // version.
    if (record.kind == XFSFolder) {
        sql = QStringLiteral("update vfs_sync_folder set parent=") + PeltaRec::Literal(record.parent) +
              QStringLiteral(", name=") + PeltaRec::Literal(record.name) + QStringLiteral(", path=") + PeltaRec::Literal(record.path) +
              QStringLiteral(", ctime=") + QString::number(record.ctime) + QStringLiteral(", mtime=") + QString::number(record.mtime) +
              QStringLiteral(" where key=") + PeltaRec::Literal(record.key) + QLatin1Char(';');
    } else if (IsFileKind(record.kind)) {
        sql = QStringLiteral("update vfs_sync_file set parent=") + PeltaRec::Literal(record.parent) +
              QStringLiteral(", name=") + PeltaRec::Literal(record.name) + QStringLiteral(", path=") + PeltaRec::Literal(record.path) +
              QStringLiteral(", ctime=") + QString::number(record.ctime) + QStringLiteral(", mtime=") + QString::number(record.mtime) +
              QStringLiteral(", size=") + QString::number(record.size) + QStringLiteral(", change_time=") +
              QString::number(record.changeTime) + QStringLiteral(", inode=") + QString::number(record.inode) +
              QStringLiteral(", version=") +
              PeltaRec::Literal(record.version) + QStringLiteral(" where key=") + PeltaRec::Literal(record.key) + QLatin1Char(';');
    } else {
        // Any kind other than folder, file or XFSNone is refused and logged.
        Log(QStringLiteral("DB:RecUpdate:no table for kind ") + QString::number(record.kind) + QLatin1Char(':') + record.path);
        return false;
    }
    return Exec(sql);
}

bool PeltaDb::RecAdd(PeltaRecVfsSyncFile& record, bool updateWhenPresent)
{
    // A record without a kind is a file: it is looked for, and written, in
    // vfs_sync_file, so adding it twice never makes two rows.
    if (record.kind == XFSNone)
        record.kind = XFSFile;
    Log(QStringLiteral("DB:RecAdd:start:") + record.path + QLatin1Char(':') +
        (record.kind == XFSFile ? QStringLiteral("file") : QStringLiteral("folder")));
    bool result = false;
    // The test for a record already there and the insert are one step, so
    // two engines adding the same path never make two records.
    const FileLock hold(*this);
    const std::optional<bool> inserted = RecInsertIfAbsent(record);
    // A true or false answer is final. false means the insert could not run, and no update is
    // tried then.
    if (inserted) {
        result = *inserted;
    } else if (updateWhenPresent) {
        Log(QStringLiteral("DB:RecAdd:rec exists, update"));
        // RecUpdate selects by this record's key. The row already holding the path changes only if
        // it carries the same key.
        result = RecUpdate(record);
    } else {
        Log(QStringLiteral("DB:RecAdd:rec exists, skip"));
    }
    Log(QStringLiteral("DB:RecAdd:end"));
    return result;
}

bool PeltaDb::RecDelete(const QString& path, int kind)
{
    // The table comes from TableOf, so any kind but XFSFolder deletes from vfs_sync_file.
    return Exec(QStringLiteral("delete from ") + TableOf(kind) + QStringLiteral(" where path=") + PeltaRec::Literal(path));
}

bool PeltaDb::RecDeletePaths(const QStringList& paths, int kind)
{
    // An empty list gives true without running a statement.
    if (paths.isEmpty())
        return true;
    return Exec(QStringLiteral("delete from ") + TableOf(kind) + QStringLiteral(" where path in (") +
                PathList(paths) + QLatin1Char(')'));
}

// Each path is quoted with PeltaRec::Literal and joined with ", ", ready to go inside "in (...)".
QString PeltaDb::PathList(const QStringList& paths)
{
    QStringList literals;
    for (const QString& path : paths)
        literals << PeltaRec::Literal(path);
    return literals.join(QStringLiteral(", "));
}

QString PeltaDb::GetFieldByPath(const QString& path, const QString& column, int kind)
{
    if (!IsIdentifier(column)) {
        Log(QStringLiteral("DB:GetFieldByPath:refused column name:") + column);
        return QString();
    }
    const QString sql = QStringLiteral("select ") + column + QStringLiteral(" from ") + TableOf(kind) +
                        QStringLiteral(" where path=") + PeltaRec::Literal(path);
    // Folder keys are read specially; toLower makes "KEY" or "Key" take this path too.
    if (column.toLower() == QStringLiteral("key") && kind == XFSFolder)
        return ReadFolderKey(sql, column);
    return QueryValue(sql, column);
}

// Read without the file's lock; nothing else runs on this statement's
// connection meanwhile, and the statement ends before returning.
QString PeltaDb::ReadFolderKey(const QString& sql, const QString& column)
{
    try {
        const auto statement = NewStatement();
        statement->Prepare(sql);
        if (!statement->FetchRow())
            return QString();
        // The key column is read by name, with the caller's spelling.
        const std::string name = column.toStdString();
        QString key;
        if (statement->GetColumnTypeByName(name) == SQLITE_TEXT)
            key = statement->GetColumnString16ByName(name);
        // A found row with an empty or non-text key gives "\", the sync folder itself. No row at
        // all gives an empty text.
        return key.isEmpty() ? QStringLiteral("\\") : key;
    } catch (const Lithos::SQLiteException& failure) {
        Log(QStringLiteral("DB:GetFieldByPath:") + FormatSQLiteException(failure));
        return QString();
    }
}

QString PeltaDb::GetFolderKey(const QString& folderPath)
{
    // Gives "\" for a matching folder row whose key is empty or not text, as ReadFolderKey does.
    return GetFieldByPath(folderPath, QStringLiteral("key"), XFSFolder);
}

QString PeltaDb::GetFieldByKey(const QString& key, const QString& column, int kind)
{
    if (!IsIdentifier(column)) {
        Log(QStringLiteral("DB:GetFieldByKey:refused column name:") + column);
        return QString();
    }
    // Unlike GetFieldByPath, a folder's key read by key has no "\" fallback.
    return QueryValue(QStringLiteral("select ") + column + QStringLiteral(" from ") + TableOf(kind) +
                          QStringLiteral(" where key=") + PeltaRec::Literal(key),
                      column);
}

bool PeltaDb::RecMove(const QString& oldKey, const QString& newPath, int kind, const QString& newParent,
                      const QString& newKey)
{
    // Only the row with the old key is changed, and its name stays. Rows of its children are not
    // touched here.
    return Exec(QStringLiteral("update ") + TableOf(kind) + QStringLiteral(" set path=") + PeltaRec::Literal(newPath) +
                QStringLiteral(", key=") + PeltaRec::Literal(newKey) + QStringLiteral(", parent=") + PeltaRec::Literal(newParent) +
                QStringLiteral(" where key=") + PeltaRec::Literal(oldKey));
}

bool PeltaDb::RecUpdateFields(const QString& key, int kind, const XMap& fields)
{
    // An empty set of fields is refused, with a log line, rather than run as an update with no
    // assignments.
    if (fields.empty()) {
        Log(QStringLiteral("DB:RecUpdateFields:no columns for key ") + key);
        return false;
    }
    const std::optional<QString> pairs = Assignments(fields, QStringLiteral("DB:RecUpdateFields"));
    if (!pairs)
        return false;
    return Exec(QStringLiteral("update ") + TableOf(kind) + QStringLiteral(" set ") + *pairs +
                QStringLiteral(" where key=") + PeltaRec::Literal(key));
}

std::optional<QString> PeltaDb::Assignments(const XMap& fields, const QString& where)
{
    QString pairs;
    // The first column name that fails IsIdentifier refuses the whole set, so no partial update
    // runs.
    for (const auto& [column, value] : fields) {
        if (!IsIdentifier(column)) {
            Log(where + QStringLiteral(":refused column name:") + column);
            return std::nullopt;
        }
        if (!pairs.isEmpty())
            pairs += QLatin1Char(',');
        // Every value goes through PeltaRec::Literal, numbers included, so each is written as a
        // literal. For example, two fields give "a=<literal>,b=<literal>".
        pairs += column + QLatin1Char('=') + PeltaRec::Literal(value);
    }
    return pairs;
}

bool PeltaDb::RecSetMtime(const QString& key, int kind, std::int64_t mtime)
{
    // The time is written as a plain number, unlike the text values of RecUpdateFields.
    return Exec(QStringLiteral("update ") + TableOf(kind) + QStringLiteral(" set mtime=") + QString::number(mtime) +
                QStringLiteral(" where key=") + PeltaRec::Literal(key));
}

void PeltaDb::PurgeOtherSn(const QString& sn)
{
    // Three separate statements with no hold taken here, and their results are not checked. The
    // log table keeps its rows.
    const QString value = PeltaRec::Literal(sn);
    Exec(QStringLiteral("delete from vfs_sync_file where sn <> ") + value);
    Exec(QStringLiteral("delete from vfs_sync_folder where sn <> ") + value);
    Exec(QStringLiteral("delete from sync_request where sn<> ") + value);
}
