/*
 * Collects record writes in separate lists by kind and, on Flush, turns each list into SQL
 * statements of at most MaxRows rows built from literal values. Flush sends deletes first, then
 * file moves, folder inserts, file inserts and file updates, and folder times last. The inserts
 * skip any path the table already holds, and their returning clause names the paths they wrote.
 * Records whose path was written and has no row in the other table pile up in written_ until
 * TakeWritten hands them over. Each list is emptied before it is sent, so the rows of a failed
 * statement are dropped, not kept for a retry.
 */
#include "sync/engine/RecordBatch.h"

#include "foundation/db/LithosSQLiteStatement.h"
#include "foundation/db/PeltaDb.h"
#include "foundation/log/PeltaLog.h"

#include <QSet>

#include <algorithm>

namespace {

// Numbers go into the SQL unquoted, as decimal text.
QString Number(std::int64_t value)
{
    return QString::number(value);
}

// The rows from..to of items as one text, each made by row().
template <typename Item, typename Make>
QString Rows(const std::vector<Item>& items, std::size_t from, std::size_t to, Make row)
{
    QStringList rows;
    for (std::size_t index = from; index < to; ++index)
        rows << row(items[index]);
    return rows.join(QStringLiteral(", "));
}

template <typename Item, typename Send>
bool InChunks(const std::vector<Item>& items, Send send)
{
    bool ok = true;
    for (std::size_t from = 0; from < items.size(); from += RecordBatch::MaxRows)
        ok = send(from, std::min(items.size(), from + RecordBatch::MaxRows)) && ok;
    return ok;
}

}  // namespace

// Only a folder kind goes to folders_; any other kind is treated as a file.
void RecordBatch::Insert(const PeltaRecVfsSyncFile& record)
{
    (record.kind == XFSFolder ? folders_ : files_).push_back(record);
}

// Duplicate keys are kept as given. Within one statement the CASE takes the first matching WHEN,
// so the earlier time wins there.
void RecordBatch::SetFolderMtime(const QString& key, std::int64_t mtime)
{
    mtimes_.emplace_back(key, mtime);
}

void RecordBatch::Delete(const QString& path, int kind)
{
    (kind == XFSFolder ? deletedFolders_ : deletedFiles_) << path;
}

void RecordBatch::UpdateFile(const PeltaRecVfsSyncFile& record)
{
    updatedFiles_.push_back(record);
}

void RecordBatch::MoveFile(const QString& oldKey, const QString& newPath, const QString& newKey,
                           const QString& newParent)
{
    movedFiles_.push_back({oldKey, newPath, newKey, newParent});
}

// Folder times are left out, so a batch holding only times reports 0.
int RecordBatch::Pending() const
{
    return int(files_.size() + folders_.size() + updatedFiles_.size() + movedFiles_.size()) + deletedFiles_.size() +
           deletedFolders_.size();
}

// Deletes go first so that a path deleted and inserted again in the same batch is not skipped by
// the insert's not-exists check. Moves go before inserts so moved rows already hold their new
// paths when that check runs.
bool RecordBatch::Flush(bool all)
{
    // std::exchange empties each list before it is sent, so later calls start fresh even when this
    // statement fails.
    bool ok = DeleteRows(std::exchange(deletedFiles_, {}), QStringLiteral("vfs_sync_file"));
    ok = DeleteRows(std::exchange(deletedFolders_, {}), QStringLiteral("vfs_sync_folder")) && ok;
    ok = MoveFiles(std::exchange(movedFiles_, {})) && ok;
    ok = InsertFolders(std::exchange(folders_, {})) && ok;
    ok = InsertFiles(std::exchange(files_, {})) && ok;
    ok = UpdateFiles(std::exchange(updatedFiles_, {})) && ok;
    // With all unset, folder times wait until a full chunk is collected: 150 waiting times stay,
    // while 200 are sent.
    if (all || mtimes_.size() >= std::size_t(MaxRows))
        ok = UpdateMtimes(std::exchange(mtimes_, {})) && ok;
    if (!ok)
        AppLog.Write(QStringLiteral("PeltaSync:RecordBatch:a statement failed"), LogGeneral);
    return ok;
}

// Eleven columns per row, with path as column5. A row whose path already exists in vfs_sync_file
// is left out of the insert.
bool RecordBatch::InsertFiles(const std::vector<PeltaRecVfsSyncFile>& files)
{
    return InChunks(files, [&](std::size_t from, std::size_t to) {
        const QString values = Rows(files, from, to, [](const PeltaRecVfsSyncFile& file) {
            return QLatin1Char('(') + PeltaRec::Literal(file.key) + QStringLiteral(", ") +
                   PeltaRec::Literal(file.sn) + QStringLiteral(", ") + PeltaRec::Literal(file.parent) +
                   QStringLiteral(", ") + PeltaRec::Literal(file.name) + QStringLiteral(", ") +
                   PeltaRec::Literal(file.path) + QStringLiteral(", ") + PeltaRec::Literal(file.version) +
                   QStringLiteral(", ") + Number(file.ctime) + QStringLiteral(", ") + Number(file.mtime) +
                   QStringLiteral(", ") + Number(file.size) + QStringLiteral(", ") + Number(file.changeTime) +
                   QStringLiteral(", ") + Number(file.inode) + QLatin1Char(')');
        });
        // column1..column11 are the names SQLite gives to the columns of a VALUES list.
        return InsertReturning(QStringLiteral("insert into vfs_sync_file (key, sn, parent, name, path, version, "
                                              "ctime, mtime, size, change_time, inode) select column1, column2, "
                                              "column3, column4, column5, column6, column7, column8, column9, "
                                              "column10, column11 from (values ") +
                                   values +
                                   QStringLiteral(") as v where not exists (select 1 from vfs_sync_file f where "
                                                  "f.path=v.column5)"),
                               QStringLiteral("vfs_sync_file"), QStringLiteral("vfs_sync_folder"), files, from, to);
    });
}

// The same as InsertFiles with eight columns. Folders have no size, change_time or inode.
bool RecordBatch::InsertFolders(const std::vector<PeltaRecVfsSyncFile>& folders)
{
    return InChunks(folders, [&](std::size_t from, std::size_t to) {
        const QString values = Rows(folders, from, to, [](const PeltaRecVfsSyncFile& folder) {
            return QLatin1Char('(') + PeltaRec::Literal(folder.key) + QStringLiteral(", ") +
                   PeltaRec::Literal(folder.sn) + QStringLiteral(", ") + PeltaRec::Literal(folder.parent) +
                   QStringLiteral(", ") + PeltaRec::Literal(folder.name) + QStringLiteral(", ") +
                   PeltaRec::Literal(folder.path) + QStringLiteral(", ") + PeltaRec::Literal(folder.version) +
                   QStringLiteral(", ") + Number(folder.ctime) + QStringLiteral(", ") + Number(folder.mtime) +
                   QLatin1Char(')');
        });
        return InsertReturning(QStringLiteral("insert into vfs_sync_folder (key, sn, parent, name, path, version, "
                                              "ctime, mtime) select column1, column2, column3, column4, column5, "
                                              "column6, column7, column8 from (values ") +
                                   values +
                                   QStringLiteral(") as v where not exists (select 1 from vfs_sync_folder f where "
                                                  "f.path=v.column5)"),
                               QStringLiteral("vfs_sync_folder"), QStringLiteral("vfs_sync_file"), folders, from,
                               to);
    });
}

// The insert names the paths it wrote, and whether the other table has a
// row of the path too: the records of the paths it wrote alone are the
// store's whole word on them now.
bool RecordBatch::InsertReturning(const QString& insert, const QString& table, const QString& otherTable,
                                  const std::vector<PeltaRecVfsSyncFile>& records, std::size_t from, std::size_t to)
{
    // Holds the paths this insert wrote that have no row in the other table.
    QSet<QString> paths;
    // other is 1 when otherTable holds a row with the same path as the new row, and 0 otherwise.
    const QString returning = QStringLiteral(" returning path, exists (select 1 from ") + otherTable +
                              QStringLiteral(" o where o.path=") + table + QStringLiteral(".path) as other");
    const bool ok = db_.ExecReturning(insert + returning, [&](Lithos::SQLiteStatement& row) {
        if (db_.GetColumnInt(QStringLiteral("other"), row) == 0)
            paths.insert(db_.ColumnText(QStringLiteral("path"), row));
    });
    // Only the records of this chunk are matched against the returned paths. written_ takes
    // whatever the callback saw, whether or not ok.
    for (std::size_t index = from; index < to; ++index) {
        if (paths.contains(records[index].path))
            written_.push_back(records[index]);
    }
    return ok;
}

// Hands over the collected records and leaves written_ empty.
std::vector<PeltaRecVfsSyncFile> RecordBatch::TakeWritten()
{
    return std::exchange(written_, {});
}

// For keys A and B with times 5 and 7 the statement reads: set mtime=case key when A then 5 when B
// then 7 else mtime end where key in (A, B). A key with no row changes nothing.
bool RecordBatch::UpdateMtimes(const std::vector<std::pair<QString, std::int64_t>>& mtimes)
{
    return InChunks(mtimes, [&](std::size_t from, std::size_t to) {
        QString cases;
        QStringList keys;
        for (std::size_t index = from; index < to; ++index) {
            const QString key = PeltaRec::Literal(mtimes[index].first);
            cases += QStringLiteral(" when ") + key + QStringLiteral(" then ") + Number(mtimes[index].second);
            keys << key;
        }
        return db_.Exec(QStringLiteral("update vfs_sync_folder set mtime=case key") + cases +
                        QStringLiteral(" else mtime end where key in (") + keys.join(QStringLiteral(", ")) +
                        QLatin1Char(')'));
    });
}

bool RecordBatch::DeleteRows(const QStringList& paths, const QString& table)
{
    // The paths are copied into a vector because InChunks slices a std::vector. The result is one
    // delete per 200 paths.
    std::vector<QString> list(paths.cbegin(), paths.cend());
    return InChunks(list, [&](std::size_t from, std::size_t to) {
        QStringList literals;
        for (std::size_t index = from; index < to; ++index)
            literals << PeltaRec::Literal(list[index]);
        return db_.Exec(QStringLiteral("delete from ") + table + QStringLiteral(" where path in (") +
                        literals.join(QStringLiteral(", ")) + QLatin1Char(')'));
    });
}

// Path, key and parent of each row, as a single move sets them (the name
// stays: only the folders above it changed).
bool RecordBatch::MoveFiles(const std::vector<std::array<QString, 4>>& moves)
{
    // Rows are matched on the old key in column1. A move whose old key has no row changes nothing.
    return InChunks(moves, [&](std::size_t from, std::size_t to) {
        const QString values = Rows(moves, from, to, [](const std::array<QString, 4>& move) {
            return QLatin1Char('(') + PeltaRec::Literal(move[0]) + QStringLiteral(", ") + PeltaRec::Literal(move[1]) +
                   QStringLiteral(", ") + PeltaRec::Literal(move[2]) + QStringLiteral(", ") +
                   PeltaRec::Literal(move[3]) + QLatin1Char(')');
        });
        return db_.Exec(QStringLiteral("update vfs_sync_file set path=v.column2, key=v.column3, parent=v.column4 "
                                       "from (values ") +
                        values + QStringLiteral(") as v where vfs_sync_file.key=v.column1"));
    });
}

// The column order differs from the insert: key comes first and version last. sn is not listed, so
// it stays as stored.
bool RecordBatch::UpdateFiles(const std::vector<PeltaRecVfsSyncFile>& files)
{
    return InChunks(files, [&](std::size_t from, std::size_t to) {
        const QString values = Rows(files, from, to, [](const PeltaRecVfsSyncFile& file) {
            return QLatin1Char('(') + PeltaRec::Literal(file.key) + QStringLiteral(", ") +
                   PeltaRec::Literal(file.parent) + QStringLiteral(", ") + PeltaRec::Literal(file.name) +
                   QStringLiteral(", ") + PeltaRec::Literal(file.path) + QStringLiteral(", ") + Number(file.ctime) +
                   QStringLiteral(", ") + Number(file.mtime) + QStringLiteral(", ") + Number(file.size) +
                   QStringLiteral(", ") + Number(file.changeTime) + QStringLiteral(", ") + Number(file.inode) +
                   QStringLiteral(", ") + PeltaRec::Literal(file.version) + QLatin1Char(')');
        });
        // column2..column10 must follow the order the row lambda above writes them in.
        return db_.Exec(QStringLiteral("update vfs_sync_file set parent=v.column2, name=v.column3, path=v.column4, "
                                       "ctime=v.column5, mtime=v.column6, size=v.column7, change_time=v.column8, "
                                       "inode=v.column9, version=v.column10 from (values ") +
                        values + QStringLiteral(") as v where vfs_sync_file.key=v.column1"));
    });
}
